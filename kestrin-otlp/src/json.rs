//! OTLP/JSON encoding of `ExportTraceServiceRequest`: lowerCamelCase field
//! names, trace and span ids as hex strings, 64-bit integers as decimal
//! strings, enums as their numbers.

use std::borrow::Borrow;
use std::fmt::Write;

use crate::model::{by_scope, AnyValue, KeyValue, Resource, SpanData, Status};

/// Encodes one export request as JSON.
pub fn encode_request<S: Borrow<SpanData>>(resource: &Resource, spans: &[S]) -> Vec<u8> {
    let mut o = String::with_capacity(512 * spans.len() + 128);
    o.push_str("{\"resourceSpans\":[{\"resource\":{\"attributes\":");
    attributes(&mut o, &resource.attributes);
    o.push_str("},\"scopeSpans\":[");
    for (i, (scope, group)) in by_scope(spans).into_iter().enumerate() {
        if i > 0 {
            o.push(',');
        }
        o.push_str("{\"scope\":{\"name\":");
        string(&mut o, scope);
        o.push_str("},\"spans\":[");
        for (j, span) in group.into_iter().enumerate() {
            if j > 0 {
                o.push(',');
            }
            encode_span(&mut o, span);
        }
        o.push_str("]}");
    }
    o.push_str("]}]}");
    o.into_bytes()
}

fn encode_span(o: &mut String, span: &SpanData) {
    let _ = write!(o, "{{\"traceId\":\"{}\",\"spanId\":\"{}\"", span.trace_id, span.span_id);
    if !span.trace_state.is_empty() {
        o.push_str(",\"traceState\":");
        string(o, &span.trace_state);
    }
    if let Some(parent) = span.parent_span_id {
        let _ = write!(o, ",\"parentSpanId\":\"{parent}\"");
    }
    // No "flags": see the protobuf encoder.
    o.push_str(",\"name\":");
    string(o, &span.name);
    let _ = write!(
        o,
        ",\"kind\":{},\"startTimeUnixNano\":\"{}\",\"endTimeUnixNano\":\"{}\",\"attributes\":",
        span.kind as u8, span.start_time_unix_nano, span.end_time_unix_nano
    );
    attributes(o, &span.attributes);
    o.push_str(",\"events\":[");
    for (i, event) in span.events.iter().enumerate() {
        if i > 0 {
            o.push(',');
        }
        let _ = write!(o, "{{\"timeUnixNano\":\"{}\",\"name\":", event.time_unix_nano);
        string(o, &event.name);
        o.push_str(",\"attributes\":");
        attributes(o, &event.attributes);
        o.push('}');
    }
    o.push_str("],\"links\":[");
    for (i, link) in span.links.iter().enumerate() {
        if i > 0 {
            o.push(',');
        }
        let _ = write!(o, "{{\"traceId\":\"{}\",\"spanId\":\"{}\"", link.trace_id, link.span_id);
        if !link.trace_state.is_empty() {
            o.push_str(",\"traceState\":");
            string(o, &link.trace_state);
        }
        o.push('}');
    }
    o.push(']');
    match &span.status {
        Status::Unset => {}
        Status::Ok => o.push_str(",\"status\":{\"code\":1}"),
        Status::Error(message) => {
            o.push_str(",\"status\":{\"message\":");
            string(o, message);
            o.push_str(",\"code\":2}");
        }
    }
    o.push('}');
}

fn attributes(o: &mut String, list: &[KeyValue]) {
    o.push('[');
    for (i, kv) in list.iter().enumerate() {
        if i > 0 {
            o.push(',');
        }
        o.push_str("{\"key\":");
        string(o, &kv.key);
        o.push_str(",\"value\":{");
        match &kv.value {
            AnyValue::Str(s) => {
                o.push_str("\"stringValue\":");
                string(o, s);
            }
            AnyValue::Bool(b) => {
                let _ = write!(o, "\"boolValue\":{b}");
            }
            AnyValue::Int(n) => {
                let _ = write!(o, "\"intValue\":\"{n}\"");
            }
            AnyValue::Double(d) => double(o, *d),
        }
        o.push_str("}}");
    }
    o.push(']');
}

// JSON has no literal for NaN or the infinities; the protobuf JSON mapping
// writes them as these strings.
fn double(o: &mut String, d: f64) {
    o.push_str("\"doubleValue\":");
    if d.is_nan() {
        o.push_str("\"NaN\"");
    } else if d.is_infinite() {
        o.push_str(if d > 0.0 { "\"Infinity\"" } else { "\"-Infinity\"" });
    } else {
        // `{:?}` keeps a decimal point or exponent and round-trips exactly.
        let _ = write!(o, "{d:?}");
    }
}

fn string(o: &mut String, s: &str) {
    o.push('"');
    for c in s.chars() {
        match c {
            '"' => o.push_str("\\\""),
            '\\' => o.push_str("\\\\"),
            '\n' => o.push_str("\\n"),
            '\r' => o.push_str("\\r"),
            '\t' => o.push_str("\\t"),
            c if (c as u32) < 0x20 || c == '\u{2028}' || c == '\u{2029}' => {
                let _ = write!(o, "\\u{:04x}", c as u32);
            }
            c => o.push(c),
        }
    }
    o.push('"');
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn strings_and_doubles_are_valid_json_tokens() {
        let mut o = String::new();
        string(&mut o, "a\"b\\c\n\u{1}é");
        assert_eq!(o, r#""a\"b\\c\n\u0001é""#);
        for (d, want) in [(1.0, "1.0"), (-0.5, "-0.5"), (1e300, "1e300"), (f64::NAN, "\"NaN\""), (f64::NEG_INFINITY, "\"-Infinity\"")] {
            o.clear();
            double(&mut o, d);
            assert_eq!(o, format!("\"doubleValue\":{want}"));
        }
    }
}
