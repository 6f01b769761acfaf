//! A client and a server, two processes on loopback: the client's request
//! carries `traceparent`, and the server's span continues the client's
//! trace as its child. Both export to the configured collector.
//!
//! ```sh
//! OTEL_EXPORTER_OTLP_ENDPOINT=http://localhost:4318 cargo run -p kestrin-otlp --example two_services
//! ```

use std::io::{BufRead, BufReader, Read, Write};
use std::net::{TcpListener, TcpStream};
use std::process::{Command, Stdio};

use kestrin::{info, instrument, Span};
use kestrin_otlp::SpanContext;

fn start_exporting(service: &str) -> (kestrin_otlp::Exporter, kestrin_otlp::ExportGuard) {
    let layer = kestrin_otlp::Builder::from_env().service_name(service).build().unwrap_or_else(|e| {
        eprintln!("{e}");
        std::process::exit(2)
    });
    let handles = (layer.exporter().clone(), layer.guard());
    kestrin::registry().with(layer).init();
    handles
}

fn print_counts(who: &str, exporter: &kestrin_otlp::Exporter) {
    let s = exporter.stats();
    println!("{who}: exported={} dropped={} failed={}", s.exported, s.dropped, s.failed);
}

// ---- the server: answers one request, then exits

#[instrument(skip(parent, body), parent = parent, fields(otel.kind = "server", http.method = "POST"))]
fn handle(parent: &Span, path: &str, body: &str) -> String {
    info!(bytes = body.len() as u64, "request received");
    format!("hello from {path}")
}

fn server() {
    let (exporter, guard) = start_exporting("greeter");
    let listener = TcpListener::bind("127.0.0.1:0").expect("bind");
    println!("{}", listener.local_addr().unwrap().port());
    std::io::stdout().flush().unwrap();

    let (conn, _) = listener.accept().expect("accept");
    let mut reader = BufReader::new(conn.try_clone().unwrap());
    let mut request_line = String::new();
    reader.read_line(&mut request_line).unwrap();
    let path = request_line.split(' ').nth(1).unwrap_or("/").to_owned();
    let mut headers = Vec::new();
    loop {
        let mut line = String::new();
        reader.read_line(&mut line).unwrap();
        let Some((name, value)) = line.trim_end().split_once(':') else { break };
        headers.push((name.trim().to_owned(), value.trim().to_owned()));
    }
    let len = headers.iter().find(|(n, _)| n.eq_ignore_ascii_case("content-length")).map_or(0, |(_, v)| v.parse().unwrap());
    let mut body = vec![0; len];
    reader.read_exact(&mut body).unwrap();

    // The remote parent from the request, or none: then the server's span
    // starts a trace of its own.
    let parent = SpanContext::extract_headers(headers.iter().map(|(n, v)| (n.as_str(), v.as_str())))
        .map(|ctx| kestrin_otlp::remote_parent(&ctx))
        .unwrap_or_else(Span::none);
    let answer = handle(&parent, &path, &String::from_utf8_lossy(&body));
    let mut conn = conn;
    write!(conn, "HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{answer}", answer.len()).unwrap();
    drop(parent);
    drop(guard);
    print_counts("server", &exporter);
}

// ---- the client: starts the server, calls it once

#[instrument(fields(otel.kind = "client", server.port = port))]
fn call(port: u16) -> std::io::Result<String> {
    let mut headers = String::new();
    kestrin_otlp::inject(|name, value| headers.push_str(&format!("{name}: {value}\r\n")));
    let mut conn = TcpStream::connect(("127.0.0.1", port))?;
    write!(conn, "POST /greet HTTP/1.1\r\nHost: 127.0.0.1\r\n{headers}Content-Length: 3\r\n\r\nada")?;
    let mut response = String::new();
    conn.read_to_string(&mut response)?;
    Ok(response.split("\r\n\r\n").nth(1).unwrap_or("").to_owned())
}

#[instrument]
fn client() {
    let mut child = Command::new(std::env::current_exe().unwrap())
        .arg("server")
        .stdout(Stdio::piped())
        .spawn()
        .expect("start the server");
    let mut out = BufReader::new(child.stdout.take().unwrap());
    let mut port = String::new();
    out.read_line(&mut port).unwrap();
    match call(port.trim().parse().expect("the server's port")) {
        Ok(answer) => info!("the server said: {answer}"),
        Err(e) => kestrin::error!(error = %e, "the call failed"),
    }
    let mut rest = String::new();
    out.read_to_string(&mut rest).unwrap();
    print!("{rest}");
    child.wait().unwrap();
}

fn main() {
    if std::env::args().nth(1).as_deref() == Some("server") {
        return server();
    }
    let (exporter, guard) = start_exporting("frontend");
    client();
    drop(guard);
    print_counts("client", &exporter);
}
