//! The cost of an enabled span on the calling thread (create with two
//! fields, enter, exit, close): the registry alone, and the registry with
//! the OTLP layer exporting to a collector on loopback that accepts
//! everything. Encoding and sending happen on the exporter's thread and
//! are not in the figure; the spans the layer had to drop are printed.
//!
//! usage: bench-otlp [SPANS]

use std::hint::black_box;
use std::io::{BufRead, BufReader, Read, Write};
use std::net::TcpListener;
use std::time::{Duration, Instant};

use kestrin::registry::Layer as _;
use kestrin::{info_span, instrument};

#[instrument(level = "info")]
fn work(n: u64) -> u64 {
    n.wrapping_mul(31)
}

// One loop of `spans` spans: a span! with two fields, and an instrumented
// function; ns per span.
fn run(spans: u64) -> (f64, f64) {
    let start = Instant::now();
    for i in 0..spans {
        let span = info_span!("request", id = i, path = "/a");
        let _entered = span.enter();
        black_box(&span);
    }
    let by_hand = start.elapsed().as_nanos() as f64 / spans as f64;
    let start = Instant::now();
    for i in 0..spans {
        black_box(work(black_box(i)));
    }
    let instrumented = start.elapsed().as_nanos() as f64 / spans as f64;
    (by_hand, instrumented)
}

// The fastest of five runs, after one to warm up.
fn best(spans: u64) -> (f64, f64) {
    run(spans / 10);
    (0..5).map(|_| run(spans)).fold((f64::MAX, f64::MAX), |a, b| (a.0.min(b.0), a.1.min(b.1)))
}

// Reads requests and answers 200 to each, on every connection.
fn sink() -> String {
    let listener = TcpListener::bind("127.0.0.1:0").unwrap();
    let url = format!("http://{}/v1/traces", listener.local_addr().unwrap());
    std::thread::spawn(move || {
        for conn in listener.incoming().flatten() {
            std::thread::spawn(move || {
                let mut reader = BufReader::new(conn.try_clone().unwrap());
                let mut conn = conn;
                loop {
                    let mut len = 0usize;
                    loop {
                        let mut line = String::new();
                        if reader.read_line(&mut line).unwrap_or(0) == 0 {
                            return;
                        }
                        if let Some(v) = line.to_ascii_lowercase().strip_prefix("content-length:") {
                            len = v.trim().parse().unwrap_or(0);
                        }
                        if line == "\r\n" {
                            break;
                        }
                    }
                    let mut body = vec![0; len];
                    if reader.read_exact(&mut body).is_err()
                        || conn.write_all(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n").is_err()
                    {
                        return;
                    }
                }
            });
        }
    });
    url
}

// A layer that does nothing, and one that keeps a small value in each
// span's extensions: what any layer costs in this registry.
struct Nothing;
impl kestrin::registry::Layer for Nothing {}

struct Keeps;
impl kestrin::registry::Layer for Keeps {
    fn on_new_span(&self, _: &kestrin::Attributes<'_>, id: &kestrin::Id, ctx: kestrin::registry::Context<'_>) {
        if let Some(span) = ctx.span(id) {
            span.extensions_mut().insert(std::time::Instant::now());
        }
    }
    fn on_close(&self, id: kestrin::Id, ctx: kestrin::registry::Context<'_>) {
        if let Some(span) = ctx.span(&id) {
            black_box(span.extensions().get::<std::time::Instant>().map(|t| t.elapsed()));
        }
    }
}

/// Keeps one `u64` per span: what the extensions alone cost, without the
/// clock reads of `Keeps`.
struct KeepsU64;
impl kestrin::registry::Layer for KeepsU64 {
    fn on_new_span(&self, _: &kestrin::Attributes<'_>, id: &kestrin::Id, ctx: kestrin::registry::Context<'_>) {
        if let Some(span) = ctx.span(id) {
            span.extensions_mut().insert(black_box(id.into_u64()));
        }
    }
    fn on_close(&self, id: kestrin::Id, ctx: kestrin::registry::Context<'_>) {
        if let Some(span) = ctx.span(&id) {
            black_box(span.extensions().get::<u64>().copied());
        }
    }
}

fn main() {
    let spans: u64 = std::env::args().nth(1).and_then(|a| a.parse().ok()).unwrap_or(200_000);
    let registry_alone = kestrin::dispatch::with_default(kestrin::registry(), || best(spans));
    let empty_layer = kestrin::dispatch::with_default(kestrin::registry().with(Nothing), || best(spans));
    let keeps_layer = kestrin::dispatch::with_default(kestrin::registry().with(Keeps), || best(spans));
    let keeps_u64 = kestrin::dispatch::with_default(kestrin::registry().with(KeepsU64), || best(spans));
    // The layer that keeps an Instant, behind a filter that refuses these
    // INFO spans: it should cost its filter check only.
    let filtered_out = kestrin::dispatch::with_default(
        kestrin::registry().with(Nothing).with(Keeps.with_filter(kestrin::LevelFilter::WARN)),
        || best(spans),
    );

    let layer = kestrin_otlp::Builder::new()
        .endpoint(sink())
        .queue_size(std::env::var("Q").ok().and_then(|q| q.parse().ok()).unwrap_or(1 << 20))
        .batch_size(4096)
        .interval(Duration::from_millis(200))
        .build()
        .expect("exporter");
    let exporter = layer.exporter().clone();
    let with_layer = kestrin::dispatch::with_default(
kestrin::registry().with(layer), || best(spans));
    exporter.flush(Duration::from_secs(60));
    let stats = exporter.stats();

    println!("spans per run: {spans} (x2: span! and #[instrument]), best of 5");
    println!("  registry alone:           span! {:7.1} ns/span   #[instrument] fn {:7.1} ns/span", registry_alone.0, registry_alone.1);
    println!("  registry + empty layer:   span! {:7.1} ns/span   #[instrument] fn {:7.1} ns/span", empty_layer.0, empty_layer.1);
    println!("  + layer keeping an Instant: span! {:5.1} ns/span   #[instrument] fn {:7.1} ns/span", keeps_layer.0, keeps_layer.1);
    println!("  + layer keeping a u64:    span! {:7.1} ns/span   #[instrument] fn {:7.1} ns/span", keeps_u64.0, keeps_u64.1);
    println!(
        "  + empty layer + a filtered-out one: span! {:5.1} ns/span   #[instrument] fn {:7.1} ns/span   (the filtered-out one adds {:+.1} / {:+.1})",
        filtered_out.0,
        filtered_out.1,
        filtered_out.0 - empty_layer.0,
        filtered_out.1 - empty_layer.1
    );
    println!("  registry + OTLP layer:    span! {:7.1} ns/span   #[instrument] fn {:7.1} ns/span", with_layer.0, with_layer.1);
    println!(
        "  ratio (target at most 2x): span! {:.2}x                #[instrument] fn {:.2}x",
        with_layer.0 / registry_alone.0,
        with_layer.1 / registry_alone.1
    );
    println!("  exporter: exported={} dropped={} failed={}", stats.exported, stats.dropped, stats.failed);
    for protocol in [kestrin_otlp::Protocol::HttpProtobuf, kestrin_otlp::Protocol::HttpJson] {
        println!("  exporter thread, {protocol:?}: {:.2} M spans/s encoded and sent", worker_rate(protocol, spans));
    }
}

// How fast the exporter's thread drains a full queue: spans like the
// `#[instrument]` ones above (one field, the source location), in batches
// of 512, to the loopback sink.
fn worker_rate(protocol: kestrin_otlp::Protocol, spans: u64) -> f64 {
    use kestrin_otlp::{KeyValue, SpanData, SpanId, SpanKind, Status, TraceId};
    let exporter = kestrin_otlp::Builder::new()
        .endpoint(sink())
        .protocol(protocol)
        .queue_size(spans as usize)
        .batch_size(512)
        .interval(Duration::from_secs(3600))
        .build_exporter()
        .expect("exporter");
    let span = SpanData {
        trace_id: TraceId::random(),
        span_id: SpanId::random(),
        parent_span_id: Some(SpanId::random()),
        trace_state: String::new(),
        flags: 1,
        name: "work".into(),
        kind: SpanKind::Internal,
        start_time_unix_nano: 1_700_000_000_000_000_000,
        end_time_unix_nano: 1_700_000_000_000_001_000,
        attributes: vec![
            KeyValue::str("code.namespace", "bench_otlp"),
            KeyValue::str("code.function", "work"),
            KeyValue::str("code.filepath", "src/main.rs"),
            KeyValue::int("code.lineno", 17),
            KeyValue::int("n", 12345),
        ],
        events: vec![],
        links: vec![],
        status: Status::Unset,
        scope: "bench_otlp".into(),
    };
    // Made before the clock starts; queuing them (a move each) is much
    // faster than the worker, so the time is the worker's.
    let all: Vec<SpanData> = (0..spans).map(|_| span.clone()).collect();
    let start = Instant::now();
    for span in all {
        exporter.export(span);
    }
    exporter.flush(Duration::from_secs(120));
    let elapsed = start.elapsed().as_secs_f64();
    let stats = exporter.stats();
    assert_eq!((stats.exported, stats.dropped, stats.failed), (spans, 0, 0));
    stats.exported as f64 / elapsed / 1e6
}
