//! The export body in both formats, read back by decoders we did not write:
//! Google's protobuf library (for protobuf and for the OTLP JSON mapping)
//! and protoc.

mod common;

use common::{attr, decode_body, protoc_raw, protoc_text, Span};
use kestrin_otlp::{encode, AnyValue, KeyValue, Link, Resource, SpanData, SpanEvent, SpanId, SpanKind, Status, TraceId};

fn kv(key: &'static str, value: AnyValue) -> KeyValue {
    KeyValue { key: key.into(), value }
}

fn sample() -> (Resource, Vec<SpanData>) {
    let resource = Resource { attributes: vec![KeyValue::str("service.name", "checkout"), kv("replicas", AnyValue::Int(3))] };
    let root = SpanData {
        trace_id: TraceId(0x0102_0304_0506_0708_090a_0b0c_0d0e_0f10),
        span_id: SpanId(0xfedc_ba98_7654_3210),
        parent_span_id: None,
        trace_state: "rojo=00f067aa0ba902b7".into(),
        flags: 1,
        name: "handle \"quoted\" \u{e9}\n".into(),
        kind: SpanKind::Server,
        start_time_unix_nano: 1_700_000_000_123_456_789,
        end_time_unix_nano: u64::MAX - 1,
        attributes: vec![
            kv("s", AnyValue::Str("".into())),
            kv("b", AnyValue::Bool(false)),
            kv("neg", AnyValue::Int(i64::MIN)),
            kv("zero", AnyValue::Int(0)),
            kv("pi", AnyValue::Double(3.25)),
            kv("tiny", AnyValue::Double(-1e-300)),
        ],
        events: vec![SpanEvent {
            time_unix_nano: 1_700_000_000_200_000_000,
            name: "error".into(),
            attributes: vec![KeyValue::str("error", "boom")],
        }],
        links: vec![Link { trace_id: TraceId(7), span_id: SpanId(8), trace_state: String::new() }],
        status: Status::Error("boom".into()),
        scope: "app::http".into(),
    };
    let child = SpanData {
        span_id: SpanId(1),
        parent_span_id: Some(root.span_id),
        trace_state: String::new(),
        flags: 0,
        name: "query".into(),
        kind: SpanKind::Client,
        attributes: vec![],
        events: vec![],
        links: vec![],
        status: Status::Ok,
        scope: "app::db".into(),
        ..root.clone()
    };
    let sibling = SpanData { span_id: SpanId(2), name: "render".into(), scope: "app::http".into(), kind: SpanKind::Internal, status: Status::Unset, ..child.clone() };
    (resource, vec![root, child, sibling])
}

fn check(spans: &[Span]) {
    let names: Vec<_> = spans.iter().map(|s| (s.scope.as_str(), s.name.as_str())).collect();
    assert_eq!(names, [("app::http", "handle \"quoted\" \u{e9}\n"), ("app::http", "render"), ("app::db", "query")], "grouped by scope");
    let root = &spans[0];
    assert_eq!(attr(&root.resource, "service.name"), Some(("stringValue".into(), "checkout".into())));
    assert_eq!(attr(&root.resource, "replicas"), Some(("intValue".into(), "3".into())));
    assert_eq!(root.trace_id, "0102030405060708090a0b0c0d0e0f10");
    assert_eq!(root.span_id, "fedcba9876543210");
    assert_eq!(root.parent_span_id, "");
    // Span.flags is not sent (definitions before OTLP 1.1 lack it).
    assert_eq!((root.trace_state.as_str(), root.flags, root.kind), ("rojo=00f067aa0ba902b7", 0, 2));
    assert_eq!((root.start, root.end), (1_700_000_000_123_456_789, u64::MAX - 1));
    let typed: Vec<_> = ["s", "b", "neg", "zero", "pi", "tiny"].iter().map(|k| root.attr(k).unwrap()).collect();
    let want = [("stringValue", ""), ("boolValue", "false"), ("intValue", "-9223372036854775808"), ("intValue", "0"), ("doubleValue", "3.25"), ("doubleValue", "-1e-300")];
    assert_eq!(typed, want.map(|(a, b)| (a.to_owned(), b.to_owned())), "typed values survive, defaults included");
    assert_eq!(root.events.len(), 1);
    assert_eq!((root.events[0].time, root.events[0].name.as_str()), (1_700_000_000_200_000_000, "error"));
    assert_eq!(root.events[0].attr("error"), Some(("stringValue".into(), "boom".into())));
    assert_eq!(root.links, [("00000000000000000000000000000007".to_owned(), "0000000000000008".to_owned())]);
    assert_eq!(root.status, (2, "boom".to_owned()));
    let query = &spans[2];
    assert_eq!((query.parent_span_id.as_str(), query.span_id.as_str(), query.kind), ("fedcba9876543210", "0000000000000001", 3));
    assert_eq!((query.status.0, spans[1].status.0, spans[1].kind), (1, 0, 1));
}

#[test]
fn protobuf_and_json_bodies_decode_to_the_same_request() {
    common::watchdog(60, || {
        let (resource, spans) = sample();
        let pb = encode::protobuf(&resource, &spans);
        let js = encode::json(&resource, &spans);
        let from_pb = decode_body("protobuf", &pb);
        let from_js = decode_body("json", &js);
        check(&Span::all(&from_pb));
        check(&Span::all(&from_js));
        assert_eq!(from_pb, from_js);

        // protoc reads the same message, and without any definitions the
        // field numbers sit where the protocol puts them: request.1 (resource
        // spans) .2 (scope spans) .2 (spans) .5 (name).
        let text = protoc_text(&pb);
        assert!(text.contains("name: \"query\"") && text.contains("kind: SPAN_KIND_CLIENT"), "{text}");
        assert!(text.contains("code: STATUS_CODE_ERROR"), "{text}");
        let raw = protoc_raw(&pb);
        let want = "1 {\n  1 {\n    1 {\n      1: \"service.name\"\n      2 {\n        1: \"checkout\"";
        assert!(raw.starts_with(want), "{raw}");
        assert!(raw.contains("      5: \"render\""), "{raw}");
    });
}

#[test]
fn json_body_follows_the_otlp_json_rules() {
    let (resource, spans) = sample();
    let js = String::from_utf8(encode::json(&resource, &spans)).unwrap();
    // Ids in hex (not base64), 64-bit integers as strings, enums as numbers.
    assert!(js.contains("\"traceId\":\"0102030405060708090a0b0c0d0e0f10\""), "{js}");
    assert!(js.contains("\"startTimeUnixNano\":\"1700000000123456789\""), "{js}");
    assert!(js.contains("\"intValue\":\"-9223372036854775808\""), "{js}");
    assert!(js.contains("\"kind\":2"), "{js}");
}
