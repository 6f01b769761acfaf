//! A small HTTP/1.1 client over `std::net::TcpStream`: POST with a
//! `Content-Length` body, keep-alive, responses framed by `Content-Length`,
//! chunked encoding or the end of the connection, one deadline per request.

use std::io::{self, Read, Write};
use std::net::{IpAddr, Shutdown, SocketAddr, TcpStream, ToSocketAddrs};
use std::sync::{mpsc, Arc, Mutex};
use std::thread;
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
        let shown = kestrin::fmt::escaped(&crate::report::without_userinfo(url)).into_owned();
        // The path goes into the request line as it stands: a space or a
        // line break there would end it early.
        if url.chars().any(|c| c.is_whitespace() || c.is_control()) {
            return Err(format!("`{shown}`: a space or control character in the URL"));
        }
        let rest = if let Some(rest) = strip_prefix_ignore_case(url, "http://") {
            rest
        } else if strip_prefix_ignore_case(url, "https://").is_some() {
            return Err(format!(
                "`{shown}`: https is not supported; send to a local collector or agent over http"
            ));
        } else {
            return Err(format!("`{shown}`: the endpoint must be an http:// URL"));
        };
        // A fragment is not sent.
        let rest = rest.split_once('#').map_or(rest, |(before, _)| before);
        let (authority, path) = match rest.find(['/', '?']) {
            Some(i) if rest.as_bytes()[i] == b'/' => (&rest[..i], rest[i..].to_owned()),
            Some(i) => (&rest[..i], format!("/{}", &rest[i..])),
            None => (rest, "/".to_owned()),
        };
        // A password holding a raw `?` or `#` would end the host there and
        // leave the rest of the credentials in the path, where the reports
        // would show them.
        let up_to_slash = rest_before_slash(url);
        if up_to_slash.contains('@') && !authority.contains('@') {
            return Err(format!("`{shown}`: `@` after `?` or `#` in the host part; percent-encode the credentials"));
        }
        let authority = authority.rsplit_once('@').map_or(authority, |(_, host)| host);
        let (host, port) = if let Some(v6) = authority.strip_prefix('[') {
            let (host, after) = v6.split_once(']').ok_or_else(|| format!("`{shown}`: unclosed `[`"))?;
            if !after.is_empty() && !after.starts_with(':') {
                return Err(format!("`{shown}`: text after `]`"));
            }
            (host, after.strip_prefix(':'))
        } else {
            match authority.rsplit_once(':') {
                Some((host, _)) if host.contains(':') => {
                    return Err(format!("`{shown}`: an IPv6 address goes in brackets, `[::1]`"))
                }
                Some((host, port)) => (host, Some(port)),
                None => (authority, None),
            }
        };
        if host.is_empty() {
            return Err(format!("`{shown}`: no host"));
        }
        let port = match port {
            None | Some("") => 80,
            Some(p) => p.parse().map_err(|_| format!("`{shown}`: bad port"))?,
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

// What follows `://` up to the first `/`.
fn rest_before_slash(url: &str) -> &str {
    let rest = url.find("://").map_or(url, |at| &url[at + 3..]);
    rest.split('/').next().unwrap_or("")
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
/// All the bytes of one answer, interim responses, chunk framing and
/// trailers included: a server that never ends its head, its trailers or
/// its `100 Continue`s is cut off here rather than filling the memory.
const MAX_RESPONSE: usize = MAX_BODY + 2 * MAX_HEAD;

/// A connection to one endpoint, kept open between requests.
pub struct Client {
    endpoint: Endpoint,
    conn: Option<Conn>,
    in_use: Interrupt,
}

/// Breaks off the exchange a [`Client`] is in, from another thread: the
/// connection is shut down, and the request ends with an error at once
/// rather than at its own deadline.
#[derive(Clone, Default)]
pub struct Interrupt(Arc<Mutex<Option<TcpStream>>>);

impl Interrupt {
    /// Shuts down the connection of the exchange in progress, if any.
    pub fn interrupt(&self) {
        if let Some(stream) = self.0.lock().unwrap_or_else(|e| e.into_inner()).as_ref() {
            let _ = stream.shutdown(Shutdown::Both);
        }
    }

    fn set(&self, stream: Option<TcpStream>) {
        *self.0.lock().unwrap_or_else(|e| e.into_inner()) = stream;
    }
}

impl Client {
    /// A client for `endpoint`.
    pub fn new(endpoint: Endpoint) -> Client {
        Client { endpoint, conn: None, in_use: Interrupt::default() }
    }

    /// What breaks off this client's exchanges from another thread.
    pub fn interrupter(&self) -> Interrupt {
        self.in_use.clone()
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
            match self.exchange(&mut conn, &request, deadline) {
                Ok(response) => return self.keep(conn, response),
                Err(Exchange::BeforeResponse(_)) => {} // stale: open a new one
                Err(Exchange::During(e)) => return Err(e),
            }
        }
        let mut conn = Conn::open(&self.endpoint, deadline)?;
        match self.exchange(&mut conn, &request, deadline) {
            Ok(response) => self.keep(conn, response),
            Err(Exchange::BeforeResponse(e) | Exchange::During(e)) => Err(e),
        }
    }

    // One exchange on `conn`, which the interrupter can shut down meanwhile.
    fn exchange(&self, conn: &mut Conn, request: &[u8], deadline: Instant) -> Result<(Response, bool), Exchange> {
        self.in_use.set(conn.stream.try_clone().ok());
        let result = conn.exchange(request, deadline);
        self.in_use.set(None);
        result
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

// The addresses of `host`, by the deadline. The system's lookup cannot be
// given a timeout, and a resolver that does not answer would hold it for
// as long as its own retries take: it runs on a thread of its own, which
// is left to finish alone when the deadline comes first.
fn resolve(host: &str, port: u16, deadline: Instant) -> io::Result<Vec<SocketAddr>> {
    if let Ok(ip) = host.parse::<IpAddr>() {
        return Ok(vec![SocketAddr::new(ip, port)]);
    }
    let (tx, rx) = mpsc::channel();
    let name = host.to_owned();
    thread::Builder::new().name("kestrin-otlp-lookup".into()).spawn(move || {
        let _ = tx.send((name.as_str(), port).to_socket_addrs().map(Iterator::collect));
    })?;
    match rx.recv_timeout(remaining(deadline)?) {
        Ok(found) => found,
        Err(_) => Err(io::Error::new(io::ErrorKind::TimedOut, format!("the lookup of {host} did not end in time"))),
    }
}

impl Conn {
    fn open(endpoint: &Endpoint, deadline: Instant) -> io::Result<Conn> {
        let mut last = io::Error::new(io::ErrorKind::NotFound, format!("{}: no address", endpoint.host));
        for addr in resolve(&endpoint.host, endpoint.port, deadline)? {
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
        self.send(request, deadline).map_err(Exchange::BeforeResponse)?;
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

    // Writes the request by the deadline: the write timeout is renewed
    // from what is left before each write, as a server that takes a few
    // bytes at a time would otherwise get a whole timeout for each.
    fn send(&mut self, mut request: &[u8], deadline: Instant) -> io::Result<()> {
        while !request.is_empty() {
            self.stream.set_write_timeout(Some(remaining(deadline)?))?;
            match self.stream.write(request) {
                Ok(0) => return Err(io::ErrorKind::WriteZero.into()),
                Ok(n) => request = &request[n..],
                Err(e) if e.kind() == io::ErrorKind::Interrupted => {}
                Err(e) if matches!(e.kind(), io::ErrorKind::WouldBlock | io::ErrorKind::TimedOut) => {
                    return Err(timed_out())
                }
                Err(e) => return Err(e),
            }
        }
        Ok(())
    }

    // Reads more bytes into the buffer; Ok(0) at the end of the stream.
    fn fill(&mut self, deadline: Instant) -> io::Result<usize> {
        if self.buf.len() > MAX_RESPONSE {
            return Err(bad("response too large"));
        }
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
        // Where the search for CRLF resumes: a line that arrives a byte at a
        // time is scanned once, not once per byte.
        let mut from = self.pos;
        loop {
            if let Some(i) = self.buf[from..].windows(2).position(|w| w == b"\r\n") {
                let end = from + i;
                let line = String::from_utf8_lossy(&self.buf[self.pos..end]).into_owned();
                self.pos = end + 2;
                return Ok(line);
            }
            from = self.buf.len().saturating_sub(1).max(self.pos);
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

    // A server that reads the request's head, then runs `act` on the
    // connection; one connection.
    fn raw_server(act: impl FnOnce(&mut std::net::TcpStream) -> io::Result<()> + Send + 'static) -> Endpoint {
        let listener = TcpListener::bind("127.0.0.1:0").unwrap();
        let port = listener.local_addr().unwrap().port();
        std::thread::spawn(move || {
            let (mut conn, _) = listener.accept().unwrap();
            let _ = act(&mut conn);
        });
        Endpoint { host: "127.0.0.1".into(), port, path: "/".into() }
    }

    #[test]
    fn misbehaving_servers_are_cut_off_by_the_deadline_and_the_size_limit() {
        // Takes 64 KiB of the request every 100 ms: a 32 MiB body would take
        // most of a minute, and the deadline is 1 s away.
        let slow_reader = raw_server(|conn| {
            let mut buf = vec![0; 64 * 1024];
            for _ in 0..600 {
                conn.read_exact(&mut buf)?;
                std::thread::sleep(Duration::from_millis(100));
            }
            Ok(())
        });
        let body = vec![b'x'; 32 << 20];
        let started = Instant::now();
        let err = Client::new(slow_reader).post("application/json", &[], &body, started + Duration::from_secs(1)).unwrap_err();
        assert_eq!(err.kind(), io::ErrorKind::TimedOut, "{err}");
        assert!(started.elapsed() < Duration::from_secs(15), "the request took {:?}", started.elapsed());

        // Answers that never end: trailers after the last chunk, or one
        // `100 Continue` after another. They are refused once they pass the
        // size limit, long before the 20 s deadline.
        let endless: [(&[u8], &[u8]); 2] = [
            (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n", b"x-trailer: yyyyyyyyyyyyyyyy\r\n"),
            (b"", b"HTTP/1.1 100 Continue\r\nx: yyyyyyyyyyyyyyyy\r\n\r\n"),
        ];
        for (head, repeated) in endless {
            let server = raw_server(move |conn| {
                let mut reader = BufReader::new(conn.try_clone()?);
                let mut line = String::new();
                while reader.read_line(&mut line)? > 2 {
                    line.clear();
                }
                conn.write_all(head)?;
                let block = repeated.repeat(4096);
                loop {
                    conn.write_all(&block)?;
                }
            });
            let err = Client::new(server).post("application/json", &[], b"{}", Instant::now() + Duration::from_secs(20)).unwrap_err();
            assert!(err.to_string().contains("response too large"), "{err}");
        }
    }

    #[test]
    fn a_host_name_is_looked_up() {
        // `localhost` comes from the hosts file: no query leaves the machine.
        let (mut endpoint, _) = server(vec![(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n".to_vec(), true)]);
        endpoint.host = "localhost".into();
        let deadline = Instant::now() + Duration::from_secs(10);
        assert_eq!(Client::new(endpoint).post("application/json", &[], b"{}", deadline).unwrap().status, 200);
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
        ok("http://host:4318/v1/traces#part", "host", 4318, "/v1/traces");
        for bad in ["https://host/v1/traces", "host:4318", "http://:80/", "http://host:99999/", "http://[::1/", "http://host/v1 traces", "http://host/v1\r\nx-injected: 1", "http://[::1]x:80/", "http://::1:4318/", "http://host:80:90/"] {
            assert!(Endpoint::parse(bad).is_err(), "{bad} should be refused");
        }
        // A raw `?` or `#` in a password: refused, and no part of the
        // password in the message (nor taken as a host and port).
        for url in ["http://user:12?pw@host:4318/v1/traces", "http://user:pw#1@host:99999/", "http://user:12?pw@host:4318"] {
            let err = Endpoint::parse(url).unwrap_err();
            assert!(!err.contains("user") && !err.contains("pw") && !err.contains("12"), "{err}");
        }
        assert!(Endpoint::parse("https://x").unwrap_err().contains("https is not supported"));
        assert_eq!(Endpoint::parse("http://[::1]:4318/v").unwrap().to_string(), "http://[::1]:4318/v");
    }
}
