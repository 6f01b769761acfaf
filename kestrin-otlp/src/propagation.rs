//! W3C Trace Context: the `traceparent` and `tracestate` headers.

use crate::ids::{SpanId, TraceId};

/// The header that carries the trace and the parent span.
pub const TRACEPARENT: &str = "traceparent";
/// The header that carries vendor state along the trace.
pub const TRACESTATE: &str = "tracestate";

/// A span's identity as it travels between processes.
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct SpanContext {
    /// The trace.
    pub trace_id: TraceId,
    /// The span (for an extracted context: the remote parent).
    pub span_id: SpanId,
    /// The trace flags; bit 0 is `sampled`.
    pub flags: u8,
    /// The `tracestate` list, passed on unchanged; empty when none.
    pub trace_state: String,
}

impl SpanContext {
    /// True when the sampled flag is set.
    pub fn is_sampled(&self) -> bool {
        self.flags & 1 == 1
    }

    /// The `traceparent` value: `00-<trace id>-<span id>-<flags>`.
    pub fn traceparent(&self) -> String {
        format!("00-{}-{}-{:02x}", self.trace_id, self.span_id, self.flags)
    }

    /// Writes `traceparent`, and `tracestate` when there is one, through
    /// `set(name, value)`.
    pub fn inject(&self, mut set: impl FnMut(&str, &str)) {
        set(TRACEPARENT, &self.traceparent());
        if !self.trace_state.is_empty() {
            set(TRACESTATE, &self.trace_state);
        }
    }

    /// Reads a context through `get(name)`, which answers the header of
    /// that (lowercase) name, several values joined with `,`. `None` when
    /// `traceparent` is missing or invalid; an invalid `tracestate` is
    /// dropped and the `traceparent` kept.
    pub fn extract(get: impl Fn(&str) -> Option<String>) -> Option<SpanContext> {
        let (trace_id, span_id, flags) = parse_traceparent(&get(TRACEPARENT)?)?;
        let trace_state = get(TRACESTATE).and_then(|s| normalize_tracestate(&s)).unwrap_or_default();
        Some(SpanContext { trace_id, span_id, flags, trace_state })
    }

    /// Reads a context from header pairs, names in any case. Several
    /// `tracestate` headers are joined; several `traceparent` headers make
    /// the context invalid.
    pub fn extract_headers<'a, I, N, V>(headers: I) -> Option<SpanContext>
    where
        I: IntoIterator<Item = (N, V)>,
        N: AsRef<str> + 'a,
        V: AsRef<str> + 'a,
    {
        let mut parents = Vec::new();
        let mut states = Vec::new();
        for (name, value) in headers {
            let name = name.as_ref().trim();
            if name.eq_ignore_ascii_case(TRACEPARENT) {
                parents.push(value.as_ref().to_owned());
            } else if name.eq_ignore_ascii_case(TRACESTATE) {
                states.push(value.as_ref().to_owned());
            }
        }
        if parents.len() != 1 {
            return None;
        }
        let state = (!states.is_empty()).then(|| states.join(","));
        SpanContext::extract(|name| if name == TRACEPARENT { parents.first().cloned() } else { state.clone() })
    }
}

/// Parses a `traceparent` value into trace id, parent span id and flags.
///
/// Version `00` must be exactly `00-<32 hex>-<16 hex>-<2 hex>` in lowercase;
/// a later version may append `-`-separated fields, which are ignored.
/// Version `ff`, all-zero ids and anything else malformed give `None`.
pub fn parse_traceparent(value: &str) -> Option<(TraceId, SpanId, u8)> {
    let v = value.trim_matches([' ', '\t']).as_bytes();
    if v.len() < 55 {
        return None;
    }
    let version = hex(&v[0..2])? as u8;
    if version == 0xff || (version == 0 && v.len() != 55) || (v.len() > 55 && v[55] != b'-') {
        return None;
    }
    if v[2] != b'-' || v[35] != b'-' || v[52] != b'-' {
        return None;
    }
    let trace_id = TraceId(hex(&v[3..35])?);
    let span_id = SpanId(hex(&v[36..52])? as u64);
    let flags = hex(&v[53..55])? as u8;
    if !trace_id.is_valid() || !span_id.is_valid() {
        return None;
    }
    // Only `sampled` is defined; the other bits are not passed on.
    Some((trace_id, span_id, flags & 1))
}

// Lowercase hex only, as the header's grammar says.
fn hex(digits: &[u8]) -> Option<u128> {
    digits.iter().try_fold(0u128, |acc, &d| {
        let n = match d {
            b'0'..=b'9' => d - b'0',
            b'a'..=b'f' => d - b'a' + 10,
            _ => return None,
        };
        Some(acc << 4 | u128::from(n))
    })
}

/// Checks a `tracestate` list and writes it back without empty members and
/// surrounding whitespace; `None` when a member is malformed, a key repeats
/// or there are more than 32 members.
pub fn normalize_tracestate(value: &str) -> Option<String> {
    let mut members: Vec<&str> = Vec::new();
    let mut keys: Vec<&str> = Vec::new();
    for member in value.split(',').map(|m| m.trim_matches([' ', '\t'])) {
        if member.is_empty() {
            continue;
        }
        let (key, val) = member.split_once('=')?;
        if !valid_key(key) || !valid_value(val) || keys.contains(&key) {
            return None;
        }
        keys.push(key);
        members.push(member);
    }
    if members.len() > 32 {
        return None;
    }
    Some(members.join(","))
}

fn valid_key(key: &str) -> bool {
    let tail = |s: &str| s.bytes().all(|b| matches!(b, b'a'..=b'z' | b'0'..=b'9' | b'_' | b'-' | b'*' | b'/'));
    match key.split_once('@') {
        None => key.len() <= 256 && key.as_bytes().first().is_some_and(u8::is_ascii_lowercase) && tail(key),
        Some((tenant, system)) => {
            (1..=241).contains(&tenant.len())
                && tenant.as_bytes()[0].is_ascii_alphanumeric()
                && !tenant.as_bytes()[0].is_ascii_uppercase()
                && tail(tenant)
                && (1..=14).contains(&system.len())
                && system.as_bytes()[0].is_ascii_lowercase()
                && tail(system)
        }
    }
}

fn valid_value(val: &str) -> bool {
    (1..=256).contains(&val.len())
        && val.bytes().all(|b| (0x20..=0x7e).contains(&b) && b != b',' && b != b'=')
        && !val.ends_with(' ')
}

#[cfg(test)]
mod tests {
    use super::*;

    const TRACE: &str = "4bf92f3577b34da6a3ce929d0e0e4736";
    const SPAN: &str = "00f067aa0ba902b7";

    #[test]
    fn traceparent_accepts_and_rejects() {
        let good = format!("00-{TRACE}-{SPAN}-01");
        let (t, s, f) = parse_traceparent(&good).unwrap();
        assert_eq!((t.to_string(), s.to_string(), f), (TRACE.to_owned(), SPAN.to_owned(), 1));
        assert_eq!(parse_traceparent(&format!(" 00-{TRACE}-{SPAN}-03\t")).map(|p| p.2), Some(1), "unknown flags dropped");
        assert!(parse_traceparent(&format!("01-{TRACE}-{SPAN}-00-extra")).is_some(), "a later version may grow");
        assert!(parse_traceparent(&format!("cc-{TRACE}-{SPAN}-00")).is_some());
        let bad = [
            String::new(),
            format!("ff-{TRACE}-{SPAN}-01"),                // forbidden version
            format!("00-{TRACE}-{SPAN}-01-extra"),          // version 00 has exactly four fields
            format!("01-{TRACE}-{SPAN}-01x"),               // later version: a field must follow a dash
            format!("00-{}-{SPAN}-01", TRACE.to_uppercase()), // uppercase hex
            format!("00-{}-{SPAN}-01", "0".repeat(32)),     // zero trace id
            format!("00-{TRACE}-{}-01", "0".repeat(16)),    // zero span id
            format!("00-{TRACE}-{SPAN}-0g"),
            format!("00_{TRACE}-{SPAN}-01"),
            format!("00-{}-{SPAN}-01", &TRACE[1..]),        // short trace id
            format!("0-{TRACE}-{SPAN}-001"),
        ];
        for b in &bad {
            assert_eq!(parse_traceparent(b), None, "{b:?} should be invalid");
        }
    }

    #[test]
    fn tracestate_rules() {
        assert_eq!(normalize_tracestate(" congo=t61rcWkgMzE ,, rojo=00f067aa0ba902b7\t").as_deref(), Some("congo=t61rcWkgMzE,rojo=00f067aa0ba902b7"));
        assert_eq!(normalize_tracestate("tenant@vendor=v, 1tenant@sys=x").as_deref(), Some("tenant@vendor=v,1tenant@sys=x"));
        assert_eq!(normalize_tracestate("").as_deref(), Some(""));
        let many: Vec<String> = (0..33).map(|i| format!("k{i}=v")).collect();
        for bad in ["Upper=1", "a=b,a=c", "k=", "k=v=w", "novalue", "k=tab\tin", "1key=v", "t@Sys=v", &many.join(",")] {
            assert_eq!(normalize_tracestate(bad), None, "{bad:?}");
        }
    }

    #[test]
    fn inject_then_extract_round_trips() {
        let ctx = SpanContext {
            trace_id: TraceId(0x4bf9_2f35_77b3_4da6_a3ce_929d_0e0e_4736),
            span_id: SpanId(0x00f0_67aa_0ba9_02b7),
            flags: 1,
            trace_state: "rojo=1".into(),
        };
        let mut headers = Vec::new();
        ctx.inject(|k, v| headers.push((k.to_owned(), v.to_owned())));
        assert_eq!(headers[0].1, format!("00-{TRACE}-{SPAN}-01"));
        assert_eq!(SpanContext::extract_headers(headers.clone()), Some(ctx.clone()));
        // Header names in any case, tracestate split over two headers, and an
        // invalid tracestate that is dropped while the parent stays.
        let split = [("TraceParent", headers[0].1.as_str()), ("tracestate", "rojo=1"), ("TRACESTATE", "congo=2")];
        assert_eq!(SpanContext::extract_headers(split).unwrap().trace_state, "rojo=1,congo=2");
        let bad_state = [("traceparent", headers[0].1.as_str()), ("tracestate", "BAD")];
        assert_eq!(SpanContext::extract_headers(bad_state).unwrap().trace_state, "");
        let twice = [("traceparent", headers[0].1.as_str()), ("traceparent", headers[0].1.as_str())];
        assert_eq!(SpanContext::extract_headers(twice), None);
        assert_eq!(SpanContext::extract_headers([("tracestate", "rojo=1")]), None);
    }
}
