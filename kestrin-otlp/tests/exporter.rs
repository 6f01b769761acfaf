//! The batch exporter against a collector that accepts, refuses, stalls or
//! is not there: what gets sent, what is retried, and the counts.

mod common;

use std::collections::HashSet;
use std::net::TcpListener;
use std::time::Duration;

use common::{watchdog, Collector, Reply};
use kestrin_otlp::{Builder, Exporter, Protocol, SpanData, SpanId, SpanKind, Stats, Status, TraceId};

fn span(n: u64) -> SpanData {
    SpanData {
        trace_id: TraceId(1),
        span_id: SpanId(n),
        parent_span_id: None,
        trace_state: String::new(),
        flags: 1,
        name: format!("span {n}").into(),
        kind: SpanKind::Internal,
        start_time_unix_nano: 1,
        end_time_unix_nano: 2,
        attributes: vec![],
        events: vec![],
        links: vec![],
        status: Status::Unset,
        scope: "test".into(),
    }
}

// Fast retries, and no timed flush unless a test asks for one.
fn builder(url: &str) -> Builder {
    Builder::new()
        .endpoint(url)
        .interval(Duration::from_secs(3600))
        .retries(3, Duration::from_millis(10), Duration::from_millis(50))
        .timeout(Duration::from_secs(5))
}

fn stats(exported: u64, dropped: u64, failed: u64) -> Stats {
    Stats { exported, dropped, failed, pending: 0 }
}

#[test]
fn batches_under_load_lose_nothing_below_the_queue_bound() {
    watchdog(60, || {
        let collector = Collector::start();
        let exporter = builder(&collector.url()).queue_size(20_000).batch_size(500).build_exporter().unwrap();
        let threads: Vec<_> = (0..4u64)
            .map(|t| {
                let e = exporter.clone();
                std::thread::spawn(move || (1..=2500).for_each(|i| e.export(span(t * 10_000 + i))))
            })
            .collect();
        threads.into_iter().for_each(|t| t.join().unwrap());
        assert!(exporter.flush(Duration::from_secs(20)));
        assert_eq!(exporter.stats(), stats(10_000, 0, 0));
        let spans = collector.accepted_spans();
        let ids: HashSet<_> = spans.iter().map(|s| s.span_id.clone()).collect();
        assert_eq!((spans.len(), ids.len()), (10_000, 10_000), "every span exactly once");
        let requests = collector.requests();
        assert!(requests.iter().all(|r| Span::count(r) <= 500), "no batch above the batch size");
        assert_eq!(requests[0].path, "/v1/traces");
    });
}

struct Span;
impl Span {
    fn count(r: &common::Request) -> usize {
        common::Span::all(&r.decode()).len()
    }
}

#[test]
fn a_full_queue_drops_and_counts_without_blocking() {
    watchdog(60, || {
        let collector = Collector::start();
        // The first request stalls for 2 s: while the worker waits on it
        // with the first 50 spans, nothing else leaves the queue, so exactly
        // 30 of the next 80 spans find it full. A batch size above the queue
        // size counts as the queue size (a batch that cannot fill would only
        // leave at the interval).
        collector.script([Reply::Stall(Duration::from_secs(2))]);
        let exporter = builder(&collector.url()).queue_size(50).batch_size(1000).build_exporter().unwrap();
        (1..=50).for_each(|i| exporter.export(span(i)));
        collector.wait_for(1);
        (51..=130).for_each(|i| exporter.export(span(i)));
        assert_eq!(exporter.stats(), Stats { pending: 100, ..stats(0, 30, 0) });
        assert!(exporter.shutdown(Duration::from_secs(10)));
        assert_eq!(exporter.stats(), stats(100, 30, 0));
        let names: Vec<_> = collector.accepted_spans().into_iter().map(|s| s.name).collect();
        assert_eq!(names, (1..=100).map(|i| format!("span {i}")).collect::<Vec<_>>(), "the first 100 kept, in order");
        exporter.export(span(999));
        assert_eq!(exporter.stats().dropped, 31, "a span after shutdown is dropped");
    });
}

#[test]
fn retryable_answers_are_retried_and_refusals_are_not() {
    // (replies before the 200s, requests expected for the first batch, stats)
    let cases: Vec<(Vec<Reply>, usize, Stats)> = vec![
        (vec![Reply::Status(429, vec![("Retry-After", "1".into())])], 2, stats(5, 0, 0)),
        (vec![Reply::Status(503, vec![]), Reply::Status(502, vec![]), Reply::Status(504, vec![])], 4, stats(5, 0, 0)),
        (vec![Reply::Status(400, vec![])], 1, stats(0, 0, 5)),
        (vec![Reply::Status(413, vec![])], 1, stats(0, 0, 5)),
        // Four 503s: the first try and three retries, then the batch is given up.
        (vec![Reply::Status(503, vec![]); 4], 4, stats(0, 0, 5)),
        // A collector that reads and never answers, past the 300 ms timeout.
        (vec![Reply::Stall(Duration::from_secs(3))], 2, stats(5, 0, 0)),
    ];
    for (replies, requests, want) in cases {
        let label = format!("{replies:?}");
        // A short timeout only where the collector stalls: elsewhere a slow
        // machine must not turn an answer into a timeout.
        let stalls = replies.iter().any(|r| matches!(r, Reply::Stall(_)));
        let timeout = Duration::from_millis(if stalls { 300 } else { 10_000 });
        watchdog(60, move || {
            let collector = Collector::start();
            collector.script(replies);
            let exporter = builder(&collector.url()).timeout(timeout).build_exporter().unwrap();
            (1..=5).for_each(|i| exporter.export(span(i)));
            assert!(exporter.flush(Duration::from_secs(20)), "{label}");
            assert_eq!(exporter.stats(), want, "{label}");
            let got = collector.requests();
            assert_eq!(got.len(), requests, "{label}");
            assert!(got.iter().all(|r| r.body == got[0].body), "{label}: a retry sends the same batch");
            // The exporter goes on with the next batch whatever became of this one.
            exporter.export(span(6));
            assert!(exporter.flush(Duration::from_secs(20)));
            assert_eq!(exporter.stats().exported, want.exported + 1, "{label}");
        });
    }
}

#[test]
fn a_closed_port_is_retried_then_given_up_without_hanging() {
    watchdog(60, || {
        let port = TcpListener::bind("127.0.0.1:0").unwrap().local_addr().unwrap().port();
        let exporter = builder(&format!("http://127.0.0.1:{port}/v1/traces")).build_exporter().unwrap();
        (1..=3).for_each(|i| exporter.export(span(i)));
        assert!(exporter.flush(Duration::from_secs(20)));
        assert_eq!(exporter.stats(), stats(0, 0, 3));
    });
}

#[test]
fn shutdown_flushes_what_is_queued_and_keeps_its_deadline() {
    watchdog(60, || {
        let collector = Collector::start();
        let exporter = builder(&collector.url()).build_exporter().unwrap();
        let guard = exporter.guard();
        (1..=10).for_each(|i| exporter.export(span(i)));
        drop(guard);
        assert_eq!(collector.accepted_spans().len(), 10, "sent before the guard's drop returned");
        assert_eq!(exporter.stats(), stats(10, 0, 0));
        assert!(exporter.shutdown(Duration::from_secs(1)), "a second shutdown returns at once");

        // A collector that answers 503 forever, with a long Retry-After: the
        // shutdown gives up at its deadline and counts the batch as failed.
        let refusing = Collector::start();
        refusing.script(vec![Reply::Status(503, vec![("Retry-After", "120".into())]); 100]);
        let exporter = builder(&refusing.url()).retries(100, Duration::from_millis(10), Duration::from_millis(10)).build_exporter().unwrap();
        (1..=4).for_each(|i| exporter.export(span(i)));
        exporter.shutdown(Duration::from_millis(500));
        // The worker gives up at the deadline; on a loaded machine it may
        // count a moment after `shutdown` returned.
        exporter.flush(Duration::from_secs(10));
        assert_eq!(exporter.stats(), stats(0, 0, 4));

        // A request in flight when the shutdown began, to a collector that
        // does not answer, with a timeout far past the deadline: it is
        // broken off at the deadline and its spans counted by then.
        let stalling = Collector::start();
        stalling.script([Reply::Stall(Duration::from_secs(20))]);
        let exporter = builder(&stalling.url()).timeout(Duration::from_secs(30)).build_exporter().unwrap();
        (1..=3).for_each(|i| exporter.export(span(i)));
        assert!(!exporter.flush(Duration::ZERO));
        stalling.wait_for(1);
        let started = std::time::Instant::now();
        assert!(exporter.shutdown(Duration::from_millis(500)), "the worker stopped by the deadline");
        assert!(started.elapsed() < Duration::from_secs(5), "{:?}", started.elapsed());
        assert_eq!(exporter.stats(), stats(0, 0, 3));
    });
}

#[test]
fn settings_reach_the_wire() {
    watchdog(60, || {
        let collector = Collector::start();
        let base = collector.base_url();
        let env = move |name: &str| match name {
            "OTEL_EXPORTER_OTLP_ENDPOINT" => Some(base.clone()),
            "OTEL_EXPORTER_OTLP_PROTOCOL" => Some("http/json".to_owned()),
            "OTEL_EXPORTER_OTLP_HEADERS" => Some("x-api-key=s%3Dcret,x-tenant=a".to_owned()),
            "OTEL_SERVICE_NAME" => Some("env-name".to_owned()),
            "OTEL_RESOURCE_ATTRIBUTES" => Some("deployment.environment=test".to_owned()),
            "OTEL_BSP_SCHEDULE_DELAY" => Some("20".to_owned()),
            _ => None,
        };
        // The timed flush (20 ms) sends without an explicit flush.
        let exporter: Exporter = Builder::new().env(env).header("x-tenant", "b").build_exporter().unwrap();
        exporter.export(span(1));
        let request = collector.wait_for(1).remove(0);
        assert_eq!(request.path, "/v1/traces");
        assert_eq!(request.header("content-type"), Some("application/json"));
        assert_eq!(request.header("x-api-key"), Some("s=cret"));
        assert_eq!(request.header("x-tenant"), Some("b"), "the builder overrides the environment");
        let decoded = request.decode();
        let resource = &decoded["resourceSpans"].items()[0]["resource"]["attributes"];
        assert_eq!(common::attr(resource, "service.name").unwrap().1, "env-name");
        assert_eq!(common::attr(resource, "deployment.environment").unwrap().1, "test");

        let pb = Builder::new().endpoint(collector.url()).protocol(Protocol::HttpProtobuf).build_exporter().unwrap();
        pb.export(span(2));
        assert!(pb.flush(Duration::from_secs(10)));
        assert_eq!(collector.requests()[1].header("content-type"), Some("application/x-protobuf"));

        let err = Builder::new().endpoint("https://collector:4318/v1/traces").build_exporter().err().unwrap();
        assert!(err.to_string().contains("https is not supported"), "{err}");
    });
}

#[test]
fn durations_too_long_for_the_clock_wait_for_ever() {
    watchdog(60, || {
        let collector = Collector::start();
        let exporter = Builder::new()
            .endpoint(collector.url())
            .timeout(Duration::MAX)
            .interval(Duration::MAX)
            .shutdown_deadline(Duration::MAX)
            .retries(2, Duration::MAX, Duration::MAX)
            .build_exporter()
            .unwrap();
        exporter.export(span(1));
        assert!(exporter.flush(Duration::MAX));
        assert!(exporter.shutdown(Duration::MAX));
        assert_eq!(exporter.stats(), stats(1, 0, 0));
    });
}

#[test]
fn a_flush_under_load_waits_for_what_was_queued_at_its_call_only() {
    watchdog(60, || {
        use std::sync::atomic::{AtomicBool, Ordering};
        let collector = Collector::start();
        let exporter = builder(&collector.url()).queue_size(1000).batch_size(100).build_exporter().unwrap();
        (1..=10).for_each(|i| exporter.export(span(i)));
        // Another thread keeps the queue from ever being empty.
        let stop = std::sync::Arc::new(AtomicBool::new(false));
        let producer = {
            let (e, stop) = (exporter.clone(), stop.clone());
            std::thread::spawn(move || {
                let until = std::time::Instant::now() + Duration::from_secs(20);
                let mut n = 100;
                while !stop.load(Ordering::Relaxed) && std::time::Instant::now() < until {
                    e.export(span(n));
                    n += 1;
                }
            })
        };
        let flushed = exporter.flush(Duration::from_secs(10));
        stop.store(true, Ordering::Relaxed);
        producer.join().unwrap();
        assert!(flushed, "the first ten spans were sent: {:?}", exporter.stats());
        assert!(exporter.stats().exported >= 10);
    });
}
