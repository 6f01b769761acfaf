//! A small HTTP/1.1 client over `std::net::TcpStream`: POST with a
//! `Content-Length` body, keep-alive, responses framed by `Content-Length`,
//! chunked encoding or the end of the connection, one deadline per request.

use std::io::{self, Read, Write};
use std::net::{TcpStream, ToSocketAddrs};
use std::time::{Duration, Instant};

/// Where requests go: a plain `http://` URL taken apart.
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct Endpoint {
    /// The host name or address, without brackets for IPv6.
    pub host: String,
    /// The port (80 when the URL names none).
    pub port: u16,
    /// The path and query, starting with `/`.
    pub path: String,
}

impl Endpoint {
    /// Parses `http://host[:port][/path]`. `https://` is refused: this
    /// client speaks plain HTTP only.
    pub fn parse(url: &str) -> Result<Endpoint, String> {
        let url = url.trim();
        // Errors quote the URL without the credentials it may carry.
        let shown = crate::report::without_userinfo(url);
        let rest = if let Some(rest) = strip_prefix_ignore_case(url, "http://") {
            rest
        } else if strip_prefix_ignore_case(url, "https://").is_some() {
            return Err(format!(
                "`{shown}`: https is not supported; send to a local collector or agent over http"
            ));
        } else {
            return Err(format!("`{shown}`: the endpoint must be an http:// URL"));
        };
        let (authority, path) = match rest.find(['/', '?']) {
            Some(i) if rest.as_bytes()[i] == b'/' => (&rest[..i], rest[i..].to_owned()),
            Some(i) => (&rest[..i], format!("/{}", &rest[i..])),
            None => (rest, "/".to_owned()),
        };
        let authority = authority.rsplit_once('@').map_or(authority, |(_, host)| host);
        let (host, port) = if let Some(v6) = authority.strip_prefix('[') {
            let (host, after) = v6.split_once(']').ok_or_else(|| format!("`{shown}`: unclosed `[`"))?;
            (host, after.strip_prefix(':'))
        } else {
            match authority.rsplit_once(':') {
                Some((host, port)) => (host, Some(port)),
                None => (authority, None),
            }
        };
        if host.is_empty() {
            return Err(format!("`{shown}`: no host"));
        }
        let port = match port {
            None | Some("") => 80,
            Some(p) => p.parse().map_err(|_| format!("`{shown}`: bad port `{p}`"))?,
        };
        Ok(Endpoint { host: host.to_owned(), port, path })
    }

    fn host_header(&self) -> String {
        let host = if self.host.contains(':') { format!("[{}]", self.host) } else { self.host.clone() };
        if self.port == 80 {
            host
        } else {
            format!("{host}:{}", self.port)
        }
    }
}

impl std::fmt::Display for Endpoint {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        write!(f, "http://{}{}", self.host_header(), self.path)
    }
}

fn strip_prefix_ignore_case<'a>(s: &'a str, prefix: &str) -> Option<&'a str> {
    let head = s.get(..prefix.len())?;
    head.eq_ignore_ascii_case(prefix).then(|| &s[prefix.len()..])
}

/// A response: status, headers (names in lowercase) and body.
#[derive(Debug)]
pub struct Response {
    /// The status code.
    pub status: u16,
    /// The headers, names lowercased, in the order received.
    pub headers: Vec<(String, String)>,
    /// The body, de-chunked.
    pub body: Vec<u8>,
}

impl Response {
    /// The first header of that (lowercase) name.
    pub fn header(&self, name: &str) -> Option<&str> {
        self.headers.iter().find(|(n, _)| n == name).map(|(_, v)| v.as_str())
    }
}

const MAX_HEAD: usize = 64 * 1024;
const MAX_BODY: usize = 4 * 1024 * 1024;

/// A connection to one endpoint, kept open between requests.
pub struct Client {
    endpoint: Endpoint,
    conn: Option<Conn>,
}

impl Client {
    /// A client for `endpoint`.
    pub fn new(endpoint: Endpoint) -> Client {
        Client { endpoint, conn: None }
    }

    /// The endpoint requests go to.
    pub fn endpoint(&self) -> &Endpoint {
        &self.endpoint
    }

    /// POSTs `body`; the whole exchange must end by `deadline`. A
    /// kept-alive connection that the server closed in the meantime is
    /// replaced once, before any byte of a response arrived.
    pub fn post(
        &mut self,
        content_type: &str,
        headers: &[(String, String)],
        body: &[u8],
        deadline: Instant,
    ) -> io::Result<Response> {
        let mut request = Vec::with_capacity(body.len() + 256);
        let _ = write!(
            request,
            "POST {} HTTP/1.1\r\nHost: {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nUser-Agent: kestrin-otlp/{}\r\n",
            self.endpoint.path,
            self.endpoint.host_header(),
            content_type,
            body.len(),
            env!("CARGO_PKG_VERSION"),
        );
        for (name, value) in headers {
            let _ = write!(request, "{name}: {value}\r\n");
        }
        request.extend_from_slice(b"\r\n");
        request.extend_from_slice(body);

        if let Some(mut conn) = self.conn.take() {
            match conn.exchange(&request, deadline) {
                Ok(response) => return self.keep(conn, response),
                Err(Exchange::BeforeResponse(_)) => {} // stale: open a new one
                Err(Exchange::During(e)) => return Err(e),
            }
        }
        let mut conn = Conn::open(&self.endpoint, deadline)?;
        match conn.exchange(&request, deadline) {
            Ok(response) => self.keep(conn, response),
            Err(Exchange::BeforeResponse(e) | Exchange::During(e)) => Err(e),
        }
    }

    fn keep(&mut self, conn: Conn, (response, reusable): (Response, bool)) -> io::Result<Response> {
        if reusable {
            self.conn = Some(conn);
        }
        Ok(response)
    }
}

enum Exchange {
    BeforeResponse(io::Error),
    During(io::Error),
}

struct Conn {
    stream: TcpStream,
    buf: Vec<u8>,
    pos: usize,
}

fn timed_out() -> io::Error {
    io::Error::new(io::ErrorKind::TimedOut, "the collector did not answer in time")
}

fn bad(msg: &str) -> io::Error {
    io::Error::new(io::ErrorKind::InvalidData, format!("malformed HTTP response: {msg}"))
}

fn remaining(deadline: Instant) -> io::Result<Duration> {
    let left = deadline.saturating_duration_since(Instant::now());
    if left.is_zero() {
        Err(timed_out())
    } else {
        Ok(left)
    }
}

impl Conn {
    fn open(endpoint: &Endpoint, deadline: Instant) -> io::Result<Conn> {
        let mut last = io::Error::new(io::ErrorKind::NotFound, format!("{}: no address", endpoint.host));
        for addr in (endpoint.host.as_str(), endpoint.port).to_socket_addrs()? {
            match TcpStream::connect_timeout(&addr, remaining(deadline)?) {
                Ok(stream) => {
                    let _ = stream.set_nodelay(true);
                    return Ok(Conn { stream, buf: Vec::new(), pos: 0 });
                }
                Err(e) => last = e,
            }
        }
        Err(last)
    }

    fn exchange(&mut self, request: &[u8], deadline: Instant) -> Result<(Response, bool), Exchange> {
        let before = Exchange::BeforeResponse;
        remaining(deadline).and_then(|left| self.stream.set_write_timeout(Some(left))).map_err(before)?;
        self.stream.write_all(request).map_err(Exchange::BeforeResponse)?;
        self.buf.clear();
        self.pos = 0;
        match self.fill(deadline) {
            Ok(0) => return Err(Exchange::BeforeResponse(io::ErrorKind::UnexpectedEof.into())),
            Ok(_) => {}
            Err(e) if e.kind() == io::ErrorKind::TimedOut => return Err(Exchange::During(e)),
            Err(e) => return Err(Exchange::BeforeResponse(e)),
        }
        self.read_response(deadline).map_err(Exchange::During)
    }

    // Reads more bytes into the buffer; Ok(0) at the end of the stream.
    fn fill(&mut self, deadline: Instant) -> io::Result<usize> {
        let left = remaining(deadline)?;
        self.stream.set_read_timeout(Some(left))?;
        let mut chunk = [0u8; 8192];
        loop {
            match self.stream.read(&mut chunk) {
                Ok(n) => {
                    self.buf.extend_from_slice(&chunk[..n]);
                    return Ok(n);
                }
                Err(e) if e.kind() == io::ErrorKind::Interrupted => continue,
                Err(e) if matches!(e.kind(), io::ErrorKind::WouldBlock | io::ErrorKind::TimedOut) => {
                    return Err(timed_out())
                }
                Err(e) => return Err(e),
            }
        }
    }

    fn line(&mut self, deadline: Instant, limit: usize) -> io::Result<String> {
        loop {
            if let Some(i) = self.buf[self.pos..].windows(2).position(|w| w == b"\r\n") {
                let line = String::from_utf8_lossy(&self.buf[self.pos..self.pos + i]).into_owned();
                self.pos += i + 2;
                return Ok(line);
            }
            if self.buf.len() - self.pos > limit {
                return Err(bad("line too long"));
            }
            if self.fill(deadline)? == 0 {
                return Err(bad("connection closed mid-line"));
            }
        }
    }

    fn take(&mut self, n: usize, deadline: Instant) -> io::Result<Vec<u8>> {
        while self.buf.len() - self.pos < n {
            if self.fill(deadline)? == 0 {
                return Err(bad("connection closed mid-body"));
            }
        }
        let out = self.buf[self.pos..self.pos + n].to_vec();
        self.pos += n;
        Ok(out)
    }

    fn read_response(&mut self, deadline: Instant) -> io::Result<(Response, bool)> {
        loop {
            let status_line = self.line(deadline, MAX_HEAD)?;
            let mut parts = status_line.splitn(3, ' ');
            let version = parts.next().unwrap_or("");
            let status: u16 = parts
                .next()
                .and_then(|s| s.parse().ok())
                .filter(|s| (100..1000).contains(s))
                .ok_or_else(|| bad("status line"))?;
            if !version.starts_with("HTTP/1.") {
                return Err(bad("not HTTP/1.x"));
            }
            let mut headers = Vec::new();
            let mut head_size = status_line.len();
            loop {
                let line = self.line(deadline, MAX_HEAD)?;
                head_size += line.len();
                if head_size > MAX_HEAD {
                    return Err(bad("headers too long"));
                }
                if line.is_empty() {
                    break;
                }
                let (name, value) = line.split_once(':').ok_or_else(|| bad("header line"))?;
                headers.push((name.trim().to_ascii_lowercase(), value.trim().to_owned()));
            }
            if (100..200).contains(&status) {
                continue; // 100 Continue and friends: the real answer follows
            }
            let find = |name: &str| headers.iter().find(|(n, _)| n == name).map(|(_, v)| v.as_str());
            let connection = find("connection").unwrap_or("").to_ascii_lowercase();
            let mut reusable = if version == "HTTP/1.0" {
                connection.contains("keep-alive")
            } else {
                !connection.contains("close")
            };
            let chunked = find("transfer-encoding").is_some_and(|te| te.to_ascii_lowercase().contains("chunked"));
            let body = if status == 204 || status == 304 {
                Vec::new()
            } else if chunked {
                self.chunked(deadline)?
            } else if let Some(len) = find("content-length") {
                let len: usize = len.parse().map_err(|_| bad("content-length"))?;
                if len > MAX_BODY {
                    return Err(bad("body too large"));
                }
                self.take(len, deadline)?
            } else {
                reusable = false;
                while self.fill(deadline)? != 0 {
                    if self.buf.len() - self.pos > MAX_BODY {
                        return Err(bad("body too large"));
                    }
                }
                let out = self.buf[self.pos..].to_vec();
                self.pos = self.buf.len();
                out
            };
            return Ok((Response { status, headers, body }, reusable));
        }
    }

    fn chunked(&mut self, deadline: Instant) -> io::Result<Vec<u8>> {
        let mut body = Vec::new();
        loop {
            let line = self.line(deadline, 1024)?;
            let size = line.split(';').next().unwrap_or("").trim();
            let size = usize::from_str_radix(size, 16).map_err(|_| bad("chunk size"))?;
            if size == 0 {
                // Trailers, up to the empty line.
                while !self.line(deadline, MAX_HEAD)?.is_empty() {}
                return Ok(body);
            }
            if size > MAX_BODY - body.len() {
                return Err(bad("body too large"));
            }
            body.extend(self.take(size, deadline)?);
            if !self.line(deadline, 2)?.is_empty() {
                return Err(bad("chunk not followed by CRLF"));
            }
        }
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use std::io::{BufRead, BufReader};
    use std::net::TcpListener;
    use std::sync::atomic::{AtomicUsize, Ordering};
    use std::sync::Arc;

    // A server that answers the n-th request (over all connections) with
    // `answers[n]`, then closes that connection when `close_after[n]`.
    fn server(answers: Vec<(Vec<u8>, bool)>) -> (Endpoint, Arc<AtomicUsize>) {
        let listener = TcpListener::bind("127.0.0.1:0").unwrap();
        let port = listener.local_addr().unwrap().port();
        let connections = Arc::new(AtomicUsize::new(0));
        let counted = connections.clone();
        std::thread::spawn(move || {
            let mut answers = answers.into_iter();
            for conn in listener.incoming() {
                counted.fetch_add(1, Ordering::SeqCst);
                let mut conn = conn.unwrap();
                let mut reader = BufReader::new(conn.try_clone().unwrap());
                loop {
                    let mut len = 0;
                    let mut line = String::new();
                    loop {
                        line.clear();
                        if reader.read_line(&mut line).unwrap_or(0) == 0 {
                            break;
                        }
                        if let Some(v) = line.to_ascii_lowercase().strip_prefix("content-length:") {
                            len = v.trim().parse().unwrap();
                        }
                        if line == "\r\n" {
                            break;
                        }
                    }
                    if line.is_empty() {
                        break; // the client closed
                    }
                    let mut body = vec![0; len];
                    reader.read_exact(&mut body).unwrap();
                    let Some((answer, close)) = answers.next() else { return };
                    let _ = conn.write_all(&answer);
                    if close {
                        break;
                    }
                }
            }
        });
        (Endpoint { host: "127.0.0.1".into(), port, path: "/v1/traces".into() }, connections)
    }

    #[test]
    fn responses_are_framed_and_connections_reused() {
        let answers: Vec<(&str, bool)> = vec![
            ("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n2\r\nde\r\n0\r\nTrailer: t\r\n\r\n", false),
            ("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 429 Too Many\r\nRetry-After: 7\r\nContent-Length: 2\r\n\r\nno", false),
            ("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true), // closes without saying so
            ("HTTP/1.1 503 Busy\r\nConnection: close\r\nContent-Length: 1\r\n\r\nx", true),
            ("HTTP/1.0 200 OK\r\n\r\nuntil the end", true),
            ("HTTP/1.1 2x0 what\r\n\r\n", true),
        ];
        let (endpoint, connections) = server(answers.into_iter().map(|(a, c)| (a.as_bytes().to_vec(), c)).collect());
        let mut client = Client::new(endpoint);
        let mut post = || client.post("application/json", &[("x-a".into(), "1".into())], b"{}", Instant::now() + Duration::from_secs(10));
        let r = post().unwrap();
        assert_eq!((r.status, r.body.as_slice()), (200, &b"abcde"[..]));
        let r = post().unwrap();
        assert_eq!((r.status, r.header("retry-after"), r.body.as_slice()), (429, Some("7"), &b"no"[..]));
        assert_eq!(connections.load(Ordering::SeqCst), 1, "kept alive");
        assert_eq!(post().unwrap().status, 200);
        // The server closed the kept-alive connection: a new one is opened.
        assert_eq!(post().unwrap().status, 503);
        assert_eq!(post().unwrap().body, b"until the end");
        let err = post().unwrap_err();
        assert!(err.to_string().contains("malformed HTTP response"), "{err}");
        assert_eq!(connections.load(Ordering::SeqCst), 4);
    }

    #[test]
    fn garbage_responses_are_errors_not_panics() {
        // Mutations of a valid response: random bytes replaced, cut short,
        // or huge sizes; each connection closes after its answer.
        let valid = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n".to_vec();
        let mut seed = 0x2545_f491_4f6c_dd1du64;
        let mut rand = move || {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            seed
        };
        let mut answers = vec![
            (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n".to_vec(), true),
            (b"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n".to_vec(), true),
            (b"\xff\xfe\r\n\r\n".to_vec(), true),
        ];
        for _ in 0..200 {
            let mut a = valid.clone();
            match rand() % 3 {
                0 => a.truncate((rand() as usize) % a.len()),
                _ => {
                    for _ in 0..1 + rand() % 4 {
                        let i = (rand() as usize) % a.len();
                        a[i] = rand() as u8;
                    }
                }
            }
            answers.push((a, true));
        }
        let n = answers.len();
        let (endpoint, _) = server(answers);
        let mut client = Client::new(endpoint);
        for _ in 0..n {
            let _ = client.post("application/json", &[], b"{}", Instant::now() + Duration::from_secs(5));
        }
    }

    #[test]
    fn endpoints_parse() {
        let ok = |url: &str, host: &str, port: u16, path: &str| {
            assert_eq!(
                Endpoint::parse(url),
                Ok(Endpoint { host: host.into(), port, path: path.into() }),
                "{url}"
            );
        };
        ok("http://localhost:4318/v1/traces", "localhost", 4318, "/v1/traces");
        ok("HTTP://collector", "collector", 80, "/");
        ok("http://[::1]:4318/x?y=1", "::1", 4318, "/x?y=1");
        ok("http://user@host:9/a", "host", 9, "/a");
        ok("http://host?q", "host", 80, "/?q");
        for bad in ["https://host/v1/traces", "host:4318", "http://:80/", "http://host:99999/", "http://[::1/"] {
            assert!(Endpoint::parse(bad).is_err(), "{bad} should be refused");
        }
        assert!(Endpoint::parse("https://x").unwrap_err().contains("https is not supported"));
        assert_eq!(Endpoint::parse("http://[::1]:4318/v").unwrap().to_string(), "http://[::1]:4318/v");
    }
}
