//! Protobuf encoding of `ExportTraceServiceRequest`, the body of an
//! OTLP/HTTP trace export with `Content-Type: application/x-protobuf`.

use std::borrow::Borrow;

use crate::model::{by_scope, AnyValue, KeyValue, Resource, SpanData, SpanEvent, Status};

const VARINT: u32 = 0;
const FIXED64: u32 = 1;
const LEN: u32 = 2;
const FIXED32: u32 = 5;

/// Encodes one export request: the resource, then one scope per target.
pub fn encode_request<S: Borrow<SpanData>>(resource: &Resource, spans: &[S]) -> Vec<u8> {
    let mut out = Vec::with_capacity(256 * spans.len() + 128);
    // ExportTraceServiceRequest.resource_spans = 1
    nested(&mut out, 1, |rs| {
        // ResourceSpans.resource = 1 { Resource.attributes = 1 }
        nested(rs, 1, |r| attributes(r, 1, &resource.attributes));
        for (scope, group) in by_scope(spans) {
            // ResourceSpans.scope_spans = 2
            nested(rs, 2, |ss| {
                // ScopeSpans.scope = 1 { InstrumentationScope.name = 1 }
                nested(ss, 1, |s| string(s, 1, scope));
                for span in group {
                    // ScopeSpans.spans = 2
                    nested(ss, 2, |b| encode_span(b, span));
                }
            });
        }
    });
    out
}

fn encode_span(b: &mut Vec<u8>, span: &SpanData) {
    bytes(b, 1, &span.trace_id.to_bytes());
    bytes(b, 2, &span.span_id.to_bytes());
    string(b, 3, &span.trace_state);
    if let Some(parent) = span.parent_span_id {
        bytes(b, 4, &parent.to_bytes());
    }
    string(b, 5, &span.name);
    varint_field(b, 6, span.kind as u64);
    fixed64(b, 7, span.start_time_unix_nano);
    fixed64(b, 8, span.end_time_unix_nano);
    attributes(b, 9, &span.attributes);
    for event in &span.events {
        nested(b, 11, |e| encode_event(e, event));
    }
    for link in &span.links {
        nested(b, 13, |l| {
            bytes(l, 1, &link.trace_id.to_bytes());
            bytes(l, 2, &link.span_id.to_bytes());
            string(l, 3, &link.trace_state);
        });
    }
    match &span.status {
        Status::Unset => {}
        Status::Ok => nested(b, 15, |s| varint_field(s, 3, 1)),
        Status::Error(message) => nested(b, 15, |s| {
            string(s, 2, message);
            varint_field(s, 3, 2);
        }),
    }
    // Span.flags (16) is left out: the definitions before OTLP 1.1 have no
    // such field, and a JSON reader of those refuses a name it does not
    // know; every exported span is sampled, which is what it would say.
}

fn encode_event(e: &mut Vec<u8>, event: &SpanEvent) {
    fixed64(e, 1, event.time_unix_nano);
    string(e, 2, &event.name);
    attributes(e, 3, &event.attributes);
}

fn attributes(b: &mut Vec<u8>, field: u32, list: &[KeyValue]) {
    for kv in list {
        nested(b, field, |k| {
            string(k, 1, &kv.key);
            // KeyValue.value = 2, an AnyValue whose oneof member is written
            // even when it holds the type's default.
            nested(k, 2, |v| match &kv.value {
                AnyValue::Str(s) => {
                    key(v, 1, LEN);
                    varint(v, s.len() as u64);
                    v.extend_from_slice(s.as_bytes());
                }
                AnyValue::Bool(x) => {
                    key(v, 2, VARINT);
                    varint(v, u64::from(*x));
                }
                AnyValue::Int(x) => {
                    key(v, 3, VARINT);
                    varint(v, *x as u64);
                }
                AnyValue::Double(x) => {
                    key(v, 4, FIXED64);
                    v.extend_from_slice(&x.to_le_bytes());
                }
            });
        });
    }
}

// Writes a length-delimited sub-message. One byte is kept for the length,
// which is all that a body under 128 bytes needs (most keys and values);
// a longer body is moved up by the extra length bytes once it is written.
fn nested(b: &mut Vec<u8>, field: u32, body: impl FnOnce(&mut Vec<u8>)) {
    key(b, field, LEN);
    let start = b.len();
    b.push(0);
    body(b);
    let len = b.len() - start - 1;
    if len < 0x80 {
        b[start] = len as u8;
        return;
    }
    let mut prefix = [0u8; 10];
    let n = varint_into(&mut prefix, len as u64);
    let end = b.len();
    b.resize(end + n - 1, 0);
    b.copy_within(start + 1..end, start + n);
    b[start..start + n].copy_from_slice(&prefix[..n]);
}

fn key(b: &mut Vec<u8>, field: u32, wire: u32) {
    varint(b, u64::from(field << 3 | wire));
}

fn varint(b: &mut Vec<u8>, v: u64) {
    let mut buf = [0u8; 10];
    let n = varint_into(&mut buf, v);
    b.extend_from_slice(&buf[..n]);
}

fn varint_into(buf: &mut [u8; 10], mut v: u64) -> usize {
    let mut i = 0;
    while v >= 0x80 {
        buf[i] = (v as u8) | 0x80;
        v >>= 7;
        i += 1;
    }
    buf[i] = v as u8;
    i + 1
}

fn varint_field(b: &mut Vec<u8>, field: u32, v: u64) {
    if v != 0 {
        key(b, field, VARINT);
        varint(b, v);
    }
}

fn fixed64(b: &mut Vec<u8>, field: u32, v: u64) {
    if v != 0 {
        key(b, field, FIXED64);
        b.extend_from_slice(&v.to_le_bytes());
    }
}

fn string(b: &mut Vec<u8>, field: u32, s: &str) {
    bytes(b, field, s.as_bytes());
}

fn bytes(b: &mut Vec<u8>, field: u32, v: &[u8]) {
    if !v.is_empty() {
        key(b, field, LEN);
        varint(b, v.len() as u64);
        b.extend_from_slice(v);
    }
}

/// Reads `partial_success.rejected_spans` from an `ExportTraceServiceResponse`;
/// zero when the body is empty, malformed or says nothing.
pub fn rejected_spans(body: &[u8]) -> u64 {
    let mut r = Reader(body);
    while let Some((field, wire)) = r.key() {
        match (field, wire) {
            (1, LEN) => {
                let Some(inner) = r.len_delimited() else { return 0 };
                let mut p = Reader(inner);
                while let Some((f, w)) = p.key() {
                    if (f, w) == (1, VARINT) {
                        return p.varint().unwrap_or(0);
                    }
                    if !p.skip(w) {
                        return 0;
                    }
                }
            }
            _ => {
                if !r.skip(wire) {
                    return 0;
                }
            }
        }
    }
    0
}

struct Reader<'a>(&'a [u8]);

impl<'a> Reader<'a> {
    fn varint(&mut self) -> Option<u64> {
        let mut v = 0u64;
        for i in 0..10 {
            let (&byte, rest) = self.0.split_first()?;
            self.0 = rest;
            v |= u64::from(byte & 0x7f) << (7 * i);
            if byte < 0x80 {
                return Some(v);
            }
        }
        None
    }

    fn key(&mut self) -> Option<(u32, u32)> {
        if self.0.is_empty() {
            return None;
        }
        let k = self.varint()?;
        Some(((k >> 3) as u32, (k & 7) as u32))
    }

    fn len_delimited(&mut self) -> Option<&'a [u8]> {
        let len = usize::try_from(self.varint()?).ok()?;
        if len > self.0.len() {
            return None;
        }
        let (head, rest) = self.0.split_at(len);
        self.0 = rest;
        Some(head)
    }

    fn skip(&mut self, wire: u32) -> bool {
        let n = match wire {
            VARINT => return self.varint().is_some(),
            LEN => return self.len_delimited().is_some(),
            FIXED64 => 8,
            FIXED32 => 4,
            _ => return false,
        };
        if self.0.len() < n {
            return false;
        }
        self.0 = &self.0[n..];
        true
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn varints_and_response_reading() {
        let mut b = Vec::new();
        for (v, want) in [(0u64, &[0u8][..]), (1, &[1]), (300, &[0xac, 0x02]), (u64::MAX, &[0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01])] {
            b.clear();
            varint(&mut b, v);
            assert_eq!(b, want, "varint of {v}");
        }
        // partial_success { rejected_spans: 3, error_message: "x" }
        assert_eq!(rejected_spans(&[0x0a, 0x05, 0x08, 0x03, 0x12, 0x01, b'x']), 3);
        assert_eq!(rejected_spans(&[]), 0);
        assert_eq!(rejected_spans(&[0x0a, 0x7f]), 0, "a truncated body reads as nothing rejected");
    }
}
