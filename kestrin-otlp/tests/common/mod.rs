//! The test receiver: a fake OTLP/HTTP collector on loopback that records
//! what it gets and answers as a test scripts it, the decoders of what it
//! got, and a watchdog for every test.
#![allow(dead_code)]

pub mod json;

use std::collections::VecDeque;
use std::io::{BufRead, BufReader, Read, Write};
use std::net::{SocketAddr, TcpListener, TcpStream};
use std::path::PathBuf;
use std::process::{Command, Stdio};
use std::sync::atomic::{AtomicBool, Ordering};
use std::sync::{mpsc, Arc, Condvar, Mutex};
use std::thread;
use std::time::{Duration, Instant};

pub use json::Json;

/// Runs `test` on its own thread and fails if it has not finished in `secs`.
pub fn watchdog<T: Send + 'static>(secs: u64, test: impl FnOnce() -> T + Send + 'static) -> T {
    let (tx, rx) = mpsc::channel();
    let handle = thread::spawn(move || {
        let _ = tx.send(test());
    });
    match rx.recv_timeout(Duration::from_secs(secs)) {
        Ok(v) => {
            let _ = handle.join();
            v
        }
        Err(mpsc::RecvTimeoutError::Disconnected) => match handle.join() {
            Err(panic) => std::panic::resume_unwind(panic),
            Ok(()) => unreachable!(),
        },
        Err(mpsc::RecvTimeoutError::Timeout) => panic!("the test did not finish within {secs} s"),
    }
}

/// What the collector does with one request.
#[derive(Clone, Debug)]
pub enum Reply {
    /// Answers with this status and these extra headers.
    Status(u16, Vec<(&'static str, String)>),
    /// Reads the request, waits, then closes without answering.
    Stall(Duration),
}

/// A request as the collector received it, with the status it answered.
#[derive(Clone, Debug)]
pub struct Request {
    pub path: String,
    pub headers: Vec<(String, String)>,
    pub body: Vec<u8>,
    pub answered: Option<u16>,
}

impl Request {
    pub fn header(&self, name: &str) -> Option<&str> {
        self.headers.iter().find(|(n, _)| n.eq_ignore_ascii_case(name)).map(|(_, v)| v.as_str())
    }

    /// The body decoded by the protobuf library (both content types).
    pub fn decode(&self) -> Json {
        let kind = match self.header("content-type") {
            Some("application/x-protobuf") => "protobuf",
            Some("application/json") => "json",
            other => panic!("unexpected content type {other:?}"),
        };
        decode_body(kind, &self.body)
    }
}

struct Shared {
    requests: Mutex<Vec<Request>>,
    arrived: Condvar,
    replies: Mutex<VecDeque<Reply>>,
    stop: AtomicBool,
}

pub struct Collector {
    addr: SocketAddr,
    shared: Arc<Shared>,
}

impl Collector {
    pub fn start() -> Collector {
        let listener = TcpListener::bind("127.0.0.1:0").unwrap();
        let addr = listener.local_addr().unwrap();
        let shared = Arc::new(Shared {
            requests: Mutex::new(Vec::new()),
            arrived: Condvar::new(),
            replies: Mutex::new(VecDeque::new()),
            stop: AtomicBool::new(false),
        });
        let s = shared.clone();
        thread::spawn(move || {
            for conn in listener.incoming() {
                if s.stop.load(Ordering::SeqCst) {
                    break;
                }
                if let Ok(conn) = conn {
                    let s = s.clone();
                    thread::spawn(move || serve(conn, &s));
                }
            }
        });
        Collector { addr, shared }
    }

    pub fn url(&self) -> String {
        format!("http://{}/v1/traces", self.addr)
    }

    pub fn base_url(&self) -> String {
        format!("http://{}", self.addr)
    }

    /// The replies to the next requests, in order; 200 after them.
    pub fn script(&self, replies: impl IntoIterator<Item = Reply>) {
        self.shared.replies.lock().unwrap().extend(replies);
    }

    pub fn requests(&self) -> Vec<Request> {
        self.shared.requests.lock().unwrap().clone()
    }

    /// Waits (at most 20 s) until `n` requests have arrived.
    pub fn wait_for(&self, n: usize) -> Vec<Request> {
        let until = Instant::now() + Duration::from_secs(20);
        let mut requests = self.shared.requests.lock().unwrap();
        while requests.len() < n {
            let left = until.saturating_duration_since(Instant::now());
            assert!(!left.is_zero(), "only {} of {n} requests arrived", requests.len());
            requests = self.shared.arrived.wait_timeout(requests, left).unwrap().0;
        }
        requests.clone()
    }

    /// Every span the collector accepted (answered 2xx), decoded.
    pub fn accepted_spans(&self) -> Vec<Span> {
        self.requests()
            .iter()
            .filter(|r| r.answered.is_some_and(|s| (200..300).contains(&s)))
            .flat_map(|r| Span::all(&r.decode()))
            .collect()
    }
}

impl Drop for Collector {
    fn drop(&mut self) {
        self.shared.stop.store(true, Ordering::SeqCst);
        let _ = TcpStream::connect(self.addr);
    }
}

fn serve(conn: TcpStream, shared: &Shared) {
    let _ = conn.set_read_timeout(Some(Duration::from_secs(30)));
    let mut reader = BufReader::new(conn.try_clone().unwrap());
    let mut writer = conn;
    loop {
        let mut line = String::new();
        if reader.read_line(&mut line).unwrap_or(0) == 0 {
            return;
        }
        let path = line.split(' ').nth(1).unwrap_or("").to_owned();
        let mut headers = Vec::new();
        loop {
            let mut h = String::new();
            if reader.read_line(&mut h).unwrap_or(0) == 0 {
                return;
            }
            let h = h.trim_end();
            if h.is_empty() {
                break;
            }
            let (name, value) = h.split_once(':').unwrap();
            headers.push((name.trim().to_owned(), value.trim().to_owned()));
        }
        let len: usize = headers
            .iter()
            .find(|(n, _)| n.eq_ignore_ascii_case("content-length"))
            .map_or(0, |(_, v)| v.parse().unwrap());
        let mut body = vec![0; len];
        if reader.read_exact(&mut body).is_err() {
            return;
        }
        let reply = shared.replies.lock().unwrap().pop_front().unwrap_or(Reply::Status(200, vec![]));
        let answered = match &reply {
            Reply::Status(status, _) => Some(*status),
            Reply::Stall(_) => None,
        };
        {
            let mut requests = shared.requests.lock().unwrap();
            requests.push(Request { path, headers, body, answered });
            shared.arrived.notify_all();
        }
        match reply {
            Reply::Stall(wait) => {
                thread::sleep(wait);
                return;
            }
            Reply::Status(status, extra) => {
                let body: &[u8] = if status == 200 { b"" } else { b"refused by the test" };
                let mut head = format!("HTTP/1.1 {status} Test\r\nContent-Length: {}\r\n", body.len());
                for (n, v) in extra {
                    head.push_str(&format!("{n}: {v}\r\n"));
                }
                head.push_str("\r\n");
                if writer.write_all(head.as_bytes()).and_then(|_| writer.write_all(body)).is_err() {
                    return;
                }
            }
        }
    }
}

fn decoder_dir() -> PathBuf {
    PathBuf::from(env!("CARGO_MANIFEST_DIR")).join("tests/decoder")
}

/// The Python that has Google's protobuf library (Debian's python3-protobuf).
fn python() -> String {
    std::env::var("KESTRIN_TEST_PYTHON").unwrap_or_else(|_| "/usr/bin/python3".to_owned())
}

/// Decodes a body with `decode.py` (Google's protobuf library and the
/// message definitions compiled by protoc).
pub fn decode_body(kind: &str, body: &[u8]) -> Json {
    let out = run(Command::new(python()).arg(decoder_dir().join("decode.py")).arg(kind), body);
    Json::parse(&String::from_utf8(out).unwrap()).unwrap()
}

/// The second decoder: `protoc --decode` to protobuf text format.
/// With `KESTRIN_OTLP_PROTOS` set, against the protocol's own definitions
/// in that folder; else against `decoder/otlp_trace.proto`.
pub fn protoc_text(body: &[u8]) -> String {
    let (path, proto) = match std::env::var_os("KESTRIN_OTLP_PROTOS") {
        Some(dir) if !dir.is_empty() => {
            (PathBuf::from(dir), "opentelemetry/proto/collector/trace/v1/trace_service.proto")
        }
        _ => (decoder_dir(), "otlp_trace.proto"),
    };
    let mut cmd = Command::new("protoc");
    cmd.arg(format!("--proto_path={}", path.display()))
        .arg("--decode=opentelemetry.proto.collector.trace.v1.ExportTraceServiceRequest")
        .arg(proto);
    String::from_utf8(run(&mut cmd, body)).unwrap()
}

/// `protoc --decode_raw`: field numbers only, no message definitions.
pub fn protoc_raw(body: &[u8]) -> String {
    String::from_utf8(run(Command::new("protoc").arg("--decode_raw"), body)).unwrap()
}

fn run(cmd: &mut Command, input: &[u8]) -> Vec<u8> {
    let mut child = cmd.stdin(Stdio::piped()).stdout(Stdio::piped()).stderr(Stdio::piped()).spawn()
        .unwrap_or_else(|e| panic!("cannot run {cmd:?}: {e}"));
    let mut stdin = child.stdin.take().unwrap();
    let input = input.to_vec();
    let writer = thread::spawn(move || stdin.write_all(&input));
    let out = child.wait_with_output().unwrap();
    let _ = writer.join();
    assert!(out.status.success(), "{cmd:?} failed: {}", String::from_utf8_lossy(&out.stderr));
    out.stdout
}

/// One exported span, read out of a decoded request.
#[derive(Clone, Debug)]
pub struct Span {
    pub resource: Json,
    pub scope: String,
    pub trace_id: String,
    pub span_id: String,
    pub parent_span_id: String,
    pub trace_state: String,
    pub name: String,
    pub kind: u64,
    pub start: u64,
    pub end: u64,
    pub attributes: Json,
    pub events: Vec<Event>,
    pub links: Vec<(String, String)>,
    pub status: (u64, String),
    pub flags: u64,
}

#[derive(Clone, Debug)]
pub struct Event {
    pub time: u64,
    pub name: String,
    pub attributes: Json,
}

impl Span {
    pub fn all(request: &Json) -> Vec<Span> {
        let mut out = Vec::new();
        for rs in request["resourceSpans"].items() {
            for ss in rs["scopeSpans"].items() {
                for s in ss["spans"].items() {
                    out.push(Span {
                        resource: rs["resource"]["attributes"].clone(),
                        scope: ss["scope"]["name"].str().to_owned(),
                        trace_id: s["traceId"].str().to_owned(),
                        span_id: s["spanId"].str().to_owned(),
                        parent_span_id: s["parentSpanId"].str().to_owned(),
                        trace_state: s["traceState"].str().to_owned(),
                        name: s["name"].str().to_owned(),
                        kind: s["kind"].u64(),
                        start: s["startTimeUnixNano"].u64(),
                        end: s["endTimeUnixNano"].u64(),
                        attributes: s["attributes"].clone(),
                        events: s["events"]
                            .items()
                            .iter()
                            .map(|e| Event {
                                time: e["timeUnixNano"].u64(),
                                name: e["name"].str().to_owned(),
                                attributes: e["attributes"].clone(),
                            })
                            .collect(),
                        links: s["links"]
                            .items()
                            .iter()
                            .map(|l| (l["traceId"].str().to_owned(), l["spanId"].str().to_owned()))
                            .collect(),
                        status: (s["status"]["code"].u64(), s["status"]["message"].str().to_owned()),
                        flags: s["flags"].u64(),
                    });
                }
            }
        }
        out
    }

    /// The attribute `key`'s value as `(type, text)`: `("stringValue", "x")`.
    pub fn attr(&self, key: &str) -> Option<(String, String)> {
        attr(&self.attributes, key)
    }
}

impl Event {
    pub fn attr(&self, key: &str) -> Option<(String, String)> {
        attr(&self.attributes, key)
    }
}

/// Finds `key` in a list of KeyValues; the value's one set member.
pub fn attr(list: &Json, key: &str) -> Option<(String, String)> {
    let kv = list.items().iter().find(|kv| kv["key"].str() == key)?.clone();
    let Json::Obj(members) = &kv["value"] else { return None };
    let (kind, value) = members.first()?;
    Some((kind.clone(), value.text()))
}
