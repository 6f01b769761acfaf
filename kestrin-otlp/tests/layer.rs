//! Instrumented code exported through the layer to the test receiver,
//! decoded and checked: ids, parents, times, typed attributes, events,
//! status, links, resource, scope, and a trace continued from a remote
//! `traceparent`.

mod common;

use std::time::Duration;

use common::{watchdog, Collector, Span};
use kestrin_otlp::{Builder, OtlpLayer, Protocol, SpanContext};

#[kestrin::instrument(ret, err)]
fn parse(input: &str) -> Result<u32, String> {
    input.parse().map_err(|e| format!("bad input {input:?}: {e}"))
}

#[kestrin::instrument(fields(otel.kind = "server", request.size = inputs.len() as u64, ratio = 0.5, cached = false))]
fn handle(inputs: &[&str]) -> u32 {
    kestrin::info!(attempt = 2u8, big = u64::MAX, "summing {} inputs", inputs.len());
    inputs.iter().filter_map(|i| parse(i).ok()).sum()
}

#[kestrin::instrument(skip(parent), parent = parent, fields(otel.kind = "server"))]
fn serve(parent: &kestrin::Span) -> Vec<(String, String)> {
    let mut headers = Vec::new();
    kestrin_otlp::inject(|k, v| headers.push((k.to_owned(), v.to_owned())));
    headers
}

fn layer(collector: &Collector, protocol: Protocol) -> OtlpLayer {
    Builder::new()
        .endpoint(collector.url())
        .protocol(protocol)
        .service_name("layer-test")
        .resource_attribute("host.name", "test-host")
        .interval(Duration::from_secs(3600))
        .build()
        .unwrap()
}

// Runs `f` with a registry holding only the layer, then shuts the exporter
// down and returns what the collector accepted.
fn export(protocol: Protocol, f: impl FnOnce()) -> Vec<Span> {
    let collector = Collector::start();
    let layer = layer(&collector, protocol);
    let exporter = layer.exporter().clone();
    kestrin::dispatch::with_default(kestrin::registry().with(layer), f);
    assert!(exporter.shutdown(Duration::from_secs(10)));
    let stats = exporter.stats();
    assert_eq!((stats.dropped, stats.failed), (0, 0));
    let spans = collector.accepted_spans();
    assert_eq!(stats.exported, spans.len() as u64);
    spans
}

fn find<'a>(spans: &'a [Span], name: &str) -> Vec<&'a Span> {
    spans.iter().filter(|s| s.name == name).collect()
}

fn str_attr(s: &str) -> Option<(String, String)> {
    Some(("stringValue".into(), s.into()))
}

#[test]
fn instrumented_functions_are_exported_with_their_structure() {
    for protocol in [Protocol::HttpProtobuf, Protocol::HttpJson] {
        let spans = watchdog(60, move || export(protocol, || assert_eq!(handle(&["1", "x", "2"]), 3)));
        let root = find(&spans, "handle")[0];
        let parses = find(&spans, "parse");
        assert_eq!((spans.len(), parses.len()), (4, 3), "{protocol:?}");

        assert_eq!(root.parent_span_id, "");
        assert_eq!(root.trace_id.len(), 32);
        assert_ne!(root.trace_id, "0".repeat(32));
        assert_eq!(root.kind, 2, "otel.kind = server");
        assert_eq!(root.scope, "layer", "the scope is the target");
        assert_eq!(common::attr(&root.resource, "service.name"), str_attr("layer-test"));
        assert_eq!(common::attr(&root.resource, "host.name"), str_attr("test-host"));
        assert_eq!(root.attr("request.size"), Some(("intValue".into(), "3".into())));
        assert_eq!(root.attr("ratio"), Some(("doubleValue".into(), "0.5".into())));
        assert_eq!(root.attr("cached"), Some(("boolValue".into(), "false".into())));
        assert_eq!(root.attr("inputs"), str_attr(r#"["1", "x", "2"]"#), "Debug values as strings");
        assert_eq!(root.attr("otel.kind"), None);
        assert_eq!(root.attr("code.function"), str_attr("handle"));
        assert_eq!(root.attr("code.namespace"), str_attr("layer"));
        assert!(root.attr("code.filepath").unwrap().1.ends_with("layer.rs"));
        assert_eq!(root.attr("code.lineno").unwrap().0, "intValue");
        let event = &root.events[0];
        assert_eq!(event.name, "summing 3 inputs");
        assert_eq!(event.attr("attempt"), Some(("intValue".into(), "2".into())));
        assert_eq!(event.attr("big"), str_attr("18446744073709551615"), "a u64 past i64 as a string");
        assert_eq!(event.attr("level"), str_attr("INFO"));
        assert_eq!(root.status.0, 0, "an Ok function leaves the status unset");

        let mut ids = vec![root.span_id.clone()];
        for p in &parses {
            assert_eq!((p.trace_id.as_str(), p.parent_span_id.as_str()), (root.trace_id.as_str(), root.span_id.as_str()));
            assert_eq!(p.kind, 1, "internal by default");
            assert!(root.start <= p.start && p.start <= p.end && p.end <= root.end, "{protocol:?}: child inside parent");
            assert!(p.events.iter().all(|e| p.start <= e.time && e.time <= p.end));
            ids.push(p.span_id.clone());
        }
        ids.sort();
        ids.dedup();
        assert_eq!(ids.len(), 4, "distinct span ids");
        let outcome = |input: &str| {
            let s = parses.iter().find(|s| s.attr("input") == str_attr(input)).unwrap();
            (s.status.clone(), s.events.iter().map(|e| (e.attributes.items()[0]["key"].str().to_owned(), e.attr("level").unwrap().1)).collect::<Vec<_>>())
        };
        assert_eq!(outcome("1"), ((0, String::new()), vec![("return".to_owned(), "INFO".to_owned())]));
        let (status, events) = outcome("x");
        assert_eq!(status, (2, "bad input \"x\": invalid digit found in string".to_owned()), "err sets the status");
        assert_eq!(events, [("error".to_owned(), "ERROR".to_owned())]);
    }
}

#[test]
fn follows_from_becomes_a_link_and_records_update_attributes() {
    let spans = watchdog(60, || {
        export(Protocol::HttpProtobuf, || {
            let cause = kestrin::info_span!("enqueue");
            let effect = kestrin::info_span!(
                parent: None,
                "process",
                attempts = kestrin::field::Empty,
                otel.name = kestrin::field::Empty,
                otel.status_code = kestrin::field::Empty
            );
            effect.follows_from(&cause);
            effect.record("attempts", 3i64);
            effect.record("otel.name", "process job 7");
            effect.record("otel.status_code", "ok");
        })
    });
    let cause = find(&spans, "enqueue")[0];
    let effect = find(&spans, "process job 7")[0];
    assert_ne!(cause.trace_id, effect.trace_id, "two roots, two traces");
    assert_eq!(effect.links, [(cause.trace_id.clone(), cause.span_id.clone())]);
    assert_eq!(effect.attr("attempts"), Some(("intValue".into(), "3".into())));
    assert_eq!(effect.status.0, 1);
}

#[test]
fn a_remote_parent_continues_its_trace() {
    const TRACE: &str = "4bf92f3577b34da6a3ce929d0e0e4736";
    const PARENT: &str = "00f067aa0ba902b7";
    let spans = watchdog(60, || {
        export(Protocol::HttpJson, || {
            let incoming = [("traceparent", format!("00-{TRACE}-{PARENT}-01")), ("tracestate", "rojo=1".to_owned())];
            let ctx = SpanContext::extract_headers(incoming.iter().map(|(k, v)| (*k, v.as_str()))).unwrap();
            let remote = kestrin_otlp::remote_parent(&ctx);
            let outgoing = serve(&remote);
            // What `serve` injected names `serve`'s own span in the same trace.
            let sent = SpanContext::extract_headers(outgoing.iter().map(|(k, v)| (k.as_str(), v.as_str()))).unwrap();
            assert_eq!(sent.trace_id.to_string(), TRACE);
            assert_ne!(sent.span_id.to_string(), PARENT);
            assert_eq!(sent.trace_state, "rojo=1");
            kestrin::info_span!(parent: &remote, "by hand").in_scope(|| {});

            // A malformed header gives no context: the span starts a trace.
            let bad = SpanContext::extract_headers([("traceparent", "00-zz-00f067aa0ba902b7-01")]);
            assert_eq!(bad, None);
            let none = bad.map(|c| kestrin_otlp::remote_parent(&c)).unwrap_or_else(kestrin::Span::none);
            serve(&none);
        })
    });
    assert!(find(&spans, "remote parent").is_empty(), "the stand-in is not exported");
    let serves = find(&spans, "serve");
    let by_hand = find(&spans, "by hand")[0];
    for s in [serves[0], by_hand] {
        assert_eq!((s.trace_id.as_str(), s.parent_span_id.as_str(), s.trace_state.as_str()), (TRACE, PARENT, "rojo=1"));
    }
    assert_eq!(serves[0].kind, 2);
    assert_ne!(serves[1].trace_id, TRACE);
    assert_eq!(serves[1].parent_span_id, "");
}

#[test]
fn spans_made_from_recycled_memory_carry_nothing_over() {
    watchdog(60, || {
        let collector = Collector::start();
        let layer = layer(&collector, Protocol::HttpProtobuf);
        let exporter = layer.exporter().clone();
        kestrin::dispatch::with_default(kestrin::registry().with(layer), || {
            for round in 0..3 {
                let cause = kestrin::info_span!("cause");
                for _ in 0..20 {
                    let busy = kestrin::info_span!(parent: None, "busy", otel.kind = "client", n = 1u8);
                    busy.follows_from(&cause);
                    busy.in_scope(|| kestrin::error!(error = "boom", "failed"));
                }
                drop(cause);
                // The worker sends and hands the emptied spans back; the
                // plain spans below are made from them.
                assert!(exporter.flush(Duration::from_secs(10)));
                for _ in 0..20 {
                    kestrin::info_span!("plain", round).in_scope(|| {});
                }
                assert!(exporter.flush(Duration::from_secs(10)));
            }
        });
        let spans = collector.accepted_spans();
        let plain = find(&spans, "plain");
        assert_eq!((plain.len(), find(&spans, "busy").len()), (60, 60));
        for p in plain {
            assert!(p.events.is_empty() && p.links.is_empty(), "{p:?}");
            assert_eq!((p.kind, p.status.0, p.parent_span_id.as_str()), (1, 0, ""));
            assert_eq!(p.attr("n"), None);
            assert_eq!(p.attr("round").unwrap().0, "intValue");
        }
    });
}

#[test]
fn spans_the_layers_filter_disables_are_passed_over() {
    let spans = watchdog(60, || {
        let collector = Collector::start();
        let layer = layer(&collector, Protocol::HttpProtobuf);
        let exporter = layer.exporter().clone();
        use kestrin::registry::Layer;
        let registry = kestrin::registry().with(layer.with_filter(kestrin::LevelFilter::INFO));
        kestrin::dispatch::with_default(registry, || {
            kestrin::info_span!("outer").in_scope(|| {
                kestrin::debug_span!("hidden").in_scope(|| {
                    kestrin::info_span!("inner").in_scope(|| kestrin::debug!("not seen"));
                })
            })
        });
        assert!(exporter.shutdown(Duration::from_secs(10)));
        collector.accepted_spans()
    });
    let names: Vec<_> = spans.iter().map(|s| s.name.as_str()).collect();
    assert_eq!(names, ["inner", "outer"]);
    assert_eq!(spans[0].parent_span_id, spans[1].span_id, "inner hangs under outer");
    assert_eq!(spans[0].trace_id, spans[1].trace_id);
    assert!(spans[0].events.is_empty());
}

#[test]
fn events_reach_the_nearest_exported_span_with_unique_keys() {
    let spans = watchdog(60, || {
        let collector = Collector::start();
        let layer = layer(&collector, Protocol::HttpJson);
        let exporter = layer.exporter().clone();
        use kestrin::registry::Layer;
        let registry = kestrin::registry().with(layer.with_filter(kestrin::LevelFilter::INFO));
        kestrin::dispatch::with_default(registry, || {
            kestrin::info_span!("outer").in_scope(|| {
                kestrin::debug_span!("hidden").in_scope(|| {
                    kestrin::info!(step = 1, "inside hidden");
                    kestrin::error!(error = "disk full", "write failed");
                });
                kestrin::info!(level = 3, "own level");
            })
        });
        assert!(exporter.shutdown(Duration::from_secs(10)));
        collector.accepted_spans()
    });
    let names: Vec<_> = spans.iter().map(|s| s.name.as_str()).collect();
    assert_eq!(names, ["outer"]);
    let events: Vec<_> = spans[0].events.iter().map(|e| e.name.as_str()).collect();
    assert_eq!(events, ["inside hidden", "write failed", "own level"]);
    assert_eq!(spans[0].status, (2, "disk full".to_owned()));
    assert_eq!(spans[0].events[0].attr("level"), str_attr("INFO"));
    // Attribute keys are unique: a field named `level` is the one `level`.
    let own = &spans[0].events[2];
    assert_eq!(own.attributes.items().iter().filter(|kv| kv["key"].str() == "level").count(), 1, "{own:?}");
    assert_eq!(own.attr("level"), Some(("intValue".into(), "3".into())));
}

// A value whose `Debug` logs and makes a span of its own.
struct Chatty;
impl std::fmt::Debug for Chatty {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        kestrin::info!("formatting");
        kestrin::info_span!("inside fmt").in_scope(|| {});
        f.write_str("chatty")
    }
}

#[test]
fn values_whose_formatting_logs_are_recorded_without_deadlock() {
    let spans = watchdog(60, || {
        export(Protocol::HttpProtobuf, || {
            let span = kestrin::info_span!("outer", created = ?Chatty, recorded = kestrin::field::Empty);
            span.in_scope(|| {
                kestrin::info!(field = ?Chatty, "event");
                span.record("recorded", kestrin::field::debug(&Chatty));
            });
        })
    });
    let outer = find(&spans, "outer")[0];
    assert_eq!(outer.attr("recorded"), str_attr("chatty"));
    assert_eq!(outer.attr("created"), str_attr("chatty"));
    assert_eq!(find(&spans, "inside fmt").len(), 3);
    let events: Vec<_> = outer.events.iter().map(|e| e.name.as_str()).collect();
    assert_eq!(events, ["formatting", "event", "formatting"], "the event of the recording's formatting lands in the span");
}
