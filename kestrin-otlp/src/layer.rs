//! The layer: turns the registry's spans into OTLP spans and hands each
//! closed one to the exporter.

use std::time::{SystemTime, UNIX_EPOCH};

use kestrin::field::{FieldSet, ValueRef};
use kestrin::registry::{Context, Layer, SpanRef};
use kestrin::{Attributes, Event, Id, Level, Span};

use crate::export::{ExportGuard, Exporter, Stats};
use crate::ids::{SpanId, TraceId};
use crate::model::{AnyValue, KeyValue, Link, SpanData, SpanEvent, SpanKind, Status, Text};
use crate::propagation::{parse_traceparent, SpanContext};
use crate::Builder;

/// The target of the local span that stands for a remote parent.
pub(crate) const REMOTE_TARGET: &str = "kestrin_otlp::remote";
/// Its name.
pub(crate) const REMOTE_NAME: &str = "remote parent";

/// A layer of `kestrin`'s registry that exports every closed span to an
/// OTLP/HTTP collector.
///
/// ```no_run
/// let layer = kestrin_otlp::Builder::from_env().build().expect("exporter settings");
/// let guard = layer.guard(); // flushes the queue when main returns
/// kestrin::registry().with(layer).init();
/// // ... the program ...
/// drop(guard);
/// ```
pub struct OtlpLayer {
    exporter: Exporter,
}

impl Builder {
    /// Starts the exporter and returns the layer that feeds it.
    pub fn build(self) -> Result<OtlpLayer, crate::Error> {
        Ok(OtlpLayer { exporter: self.build_exporter()? })
    }
}

impl OtlpLayer {
    /// A layer with the settings of the `OTEL_*` environment.
    pub fn from_env() -> Result<OtlpLayer, crate::Error> {
        Builder::from_env().build()
    }

    /// The exporter behind the layer: counts, flush and shutdown.
    pub fn exporter(&self) -> &Exporter {
        &self.exporter
    }

    /// A guard that flushes and stops the exporter when dropped.
    pub fn guard(&self) -> ExportGuard {
        self.exporter.guard()
    }

    /// The exported, dropped and failed counts.
    pub fn stats(&self) -> Stats {
        self.exporter.stats()
    }
}

/// What the layer keeps in a span's extensions until it closes.
struct OtlpSpan {
    trace_id: TraceId,
    span_id: SpanId,
    trace_state: String,
    flags: u8,
    /// A local stand-in for a remote parent: gives its ids to its children
    /// and is never exported itself.
    remote: bool,
    /// The span as it will be exported, filled in until it closes.
    data: Option<Box<SpanData>>,
}

impl OtlpSpan {
    fn context(&self) -> SpanContext {
        SpanContext { trace_id: self.trace_id, span_id: self.span_id, flags: self.flags, trace_state: self.trace_state.clone() }
    }
}

thread_local! {
    // An exported span that the exporter handed back, for reuse.
    static SPARE: std::cell::Cell<Option<Box<SpanData>>> = const { std::cell::Cell::new(None) };
    // Strings of exported spans' attributes, emptied, for the values of new
    // ones (see `owned_text`).
    static STRINGS: std::cell::RefCell<Vec<String>> = const { std::cell::RefCell::new(Vec::new()) };
    // Source file names seen on this thread, by address (see `static_file`).
    static FILES: std::cell::RefCell<Vec<(usize, usize, &'static str)>> = const { std::cell::RefCell::new(Vec::new()) };
}

// Strings kept for reuse per thread, at most, and the largest kept (a
// long value's buffer is not held on to).
const KEPT_STRINGS: usize = 64;
const KEPT_CAPACITY: usize = 256;

fn span_data() -> Box<SpanData> {
    match SPARE.with(|spare| spare.take()) {
        Some(mut used) => {
            // The attributes' strings are kept, emptied, for the new values.
            let _ = STRINGS.try_with(|strings| {
                let Ok(mut strings) = strings.try_borrow_mut() else { return };
                for kv in used.attributes.drain(..) {
                    if let AnyValue::Str(Text::Owned(mut text)) = kv.value {
                        if strings.len() < KEPT_STRINGS && text.capacity() <= KEPT_CAPACITY {
                            text.clear();
                            strings.push(text);
                        }
                    }
                }
            });
            used.reset();
            used
        }
        None => Box::new(SpanData::empty()),
    }
}

// A value's plain text in a string of an exported span when there is one.
fn owned_text(v: ValueRef<'_>) -> AnyValue {
    let mut text = STRINGS
        .try_with(|strings| strings.try_borrow_mut().ok().and_then(|mut strings| strings.pop()))
        .ok()
        .flatten()
        .unwrap_or_default();
    // Formatting runs user code (which may make spans): no borrow is held.
    kestrin::fmt::push_plain_text(&mut text, v);
    AnyValue::Str(text.into())
}

// A span's file name, made `'static` once per distinct name. Span metadata
// comes from static call sites, so there are only as many names as files
// with spans; past 64 names a thread copies instead.
fn static_file(file: &str) -> Text {
    static ALL: std::sync::Mutex<Vec<&'static str>> = std::sync::Mutex::new(Vec::new());
    let key = (file.as_ptr() as usize, file.len());
    FILES.with(|files| {
        let mut files = files.borrow_mut();
        if let Some(&(_, _, s)) = files.iter().find(|(p, l, _)| (*p, *l) == key) {
            return Text::Borrowed(s);
        }
        if files.len() >= 64 {
            return Text::Owned(file.to_owned());
        }
        let mut all = ALL.lock().unwrap_or_else(|e| e.into_inner());
        let s = match all.iter().find(|s| **s == file) {
            Some(s) => *s,
            None if all.len() < 4096 => {
                let s: &'static str = Box::leak(file.to_owned().into_boxed_str());
                all.push(s);
                s
            }
            None => return Text::Owned(file.to_owned()),
        };
        files.push((key.0, key.1, s));
        Text::Borrowed(s)
    })
}

fn now() -> u64 {
    SystemTime::now().duration_since(UNIX_EPOCH).map_or(0, |d| d.as_nanos() as u64)
}

// The nearest span up from `span` (itself included) that this layer keeps
// data for; spans its filter disabled are passed over.
fn context_in(span: Option<SpanRef<'_>>) -> Option<SpanContext> {
    span?.scope().find_map(|s| s.extensions().get::<OtlpSpan>().map(OtlpSpan::context))
}

fn value(v: ValueRef<'_>) -> AnyValue {
    match v {
        ValueRef::Bool(b) => AnyValue::Bool(b),
        ValueRef::I64(i) => AnyValue::Int(i),
        ValueRef::U64(u) => i64::try_from(u).map_or_else(|_| AnyValue::Str(u.to_string().into()), AnyValue::Int),
        ValueRef::I128(i) => i64::try_from(i).map_or_else(|_| AnyValue::Str(i.to_string().into()), AnyValue::Int),
        ValueRef::U128(u) => i64::try_from(u).map_or_else(|_| AnyValue::Str(u.to_string().into()), AnyValue::Int),
        ValueRef::F32(f) => AnyValue::Double(f64::from(f)),
        ValueRef::F64(f) => AnyValue::Double(f),
        other => owned_text(other),
    }
}

// Records span fields; `otel.*` fields set the span's name, kind and status
// instead of becoming attributes.
fn record_fields(p: &mut SpanData, fields: &FieldSet<'_>) {
    for (name, v) in fields.iter() {
        let Some(v) = v else { continue };
        record(p, name, converted(name, v));
    }
}

const SETTINGS: [&str; 4] = ["otel.kind", "otel.name", "otel.status_code", "otel.status_message"];

// A field's value as the span keeps it: the settings above as their text.
// Formatting runs user code, which may make spans and events in this very
// span: it runs before the span's extensions are locked.
fn converted(name: &str, v: ValueRef<'_>) -> AnyValue {
    if SETTINGS.contains(&name) {
        AnyValue::Str(v.to_plain_string().into())
    } else {
        value(v)
    }
}

fn record(p: &mut SpanData, name: &'static str, value: AnyValue) {
    let text = |value: &AnyValue| match value {
        AnyValue::Str(s) => s.to_string(),
        _ => String::new(),
    };
    match name {
        "otel.kind" => {
            if let Some(kind) = SpanKind::parse(&text(&value)) {
                p.kind = kind;
            }
        }
        "otel.name" => p.name = text(&value).into(),
        "otel.status_code" => match text(&value).to_ascii_lowercase().as_str() {
            "ok" => p.status = Status::Ok,
            "error" => {
                if !matches!(p.status, Status::Error(_)) {
                    p.status = Status::Error(String::new());
                }
            }
            _ => {}
        },
        "otel.status_message" => p.status = Status::Error(text(&value)),
        _ => set_attribute(p, name, value),
    }
}

fn set_attribute(p: &mut SpanData, name: &'static str, value: AnyValue) {
    match p.attributes.iter_mut().find(|kv| kv.key == name) {
        Some(kv) => kv.value = value,
        None => p.attributes.push(KeyValue { key: name.into(), value }),
    }
}

// The times are read from the wall clock, which may be set back while a
// span is open: the end is kept at or after the start and every event, and
// each event within the span.
fn close_times(data: &mut SpanData, end: u64) {
    let start = data.start_time_unix_nano;
    let last_event = data.events.iter().map(|e| e.time_unix_nano).max().unwrap_or(0);
    let end = end.max(start).max(last_event);
    for event in &mut data.events {
        event.time_unix_nano = event.time_unix_nano.clamp(start, end);
    }
    data.end_time_unix_nano = end;
}

impl Layer for OtlpLayer {
    fn on_new_span(&self, attrs: &Attributes<'_>, id: &Id, ctx: Context<'_>) {
        let Some(span) = ctx.span(id) else { return };
        let meta = attrs.metadata();
        if meta.target() == REMOTE_TARGET && meta.name() == REMOTE_NAME {
            let mut traceparent = None;
            let mut trace_state = String::new();
            for (name, v) in attrs.fields().iter() {
                match (name, v) {
                    ("traceparent", Some(v)) => traceparent = parse_traceparent(&v.to_plain_string()),
                    ("tracestate", Some(v)) => trace_state = v.to_plain_string(),
                    _ => {}
                }
            }
            if let Some((trace_id, span_id, flags)) = traceparent {
                let remote = OtlpSpan { trace_id, span_id, trace_state, flags, remote: true, data: None };
                span.extensions_mut().insert(remote);
            }
            return;
        }
        // The nearest ancestor this layer sees: spans its filter disabled are
        // passed over.
        let parent = context_in(span.parent());
        let mut d = span_data();
        match parent {
            Some(p) => {
                d.trace_id = p.trace_id;
                d.parent_span_id = Some(p.span_id);
                d.trace_state = p.trace_state;
                d.flags = p.flags;
            }
            None => {
                d.trace_id = TraceId::random();
                d.parent_span_id = None;
                d.flags = 1;
            }
        }
        d.span_id = SpanId::random();
        // Names and targets of spans are static; the rest is copied.
        let (name, target): (&'static str, &'static str) = (attrs.name(), attrs.target());
        d.name = name.into();
        d.scope = target.into();
        d.kind = SpanKind::Internal;
        d.start_time_unix_nano = now();
        let attributes = &mut d.attributes;
        attributes.reserve(attrs.fields().len() + 4);
        if let Some(path) = meta.module_path() {
            let path: Text = if path == target { target.into() } else { path.to_owned().into() };
            attributes.push(KeyValue::str("code.namespace", path));
        }
        attributes.push(KeyValue::str("code.function", name));
        if let Some(file) = meta.file() {
            attributes.push(KeyValue::str("code.filepath", static_file(file)));
        }
        if let Some(line) = meta.line() {
            attributes.push(KeyValue::int("code.lineno", i64::from(line)));
        }
        record_fields(&mut d, attrs.fields());
        let data = OtlpSpan {
            trace_id: d.trace_id,
            span_id: d.span_id,
            trace_state: d.trace_state.clone(),
            flags: d.flags,
            remote: false,
            data: Some(d),
        };
        span.extensions_mut().insert(data);
    }

    fn on_record(&self, id: &Id, values: &FieldSet<'_>, ctx: Context<'_>) {
        let Some(span) = ctx.span(id) else { return };
        let values: Vec<(&'static str, AnyValue)> =
            values.iter().filter_map(|(name, v)| Some((name, converted(name, v?)))).collect();
        let mut ext = span.extensions_mut();
        if let Some(p) = ext.get_mut::<OtlpSpan>().and_then(|s| s.data.as_mut()) {
            for (name, value) in values {
                record(p, name, value);
            }
        }
    }

    fn on_follows_from(&self, id: &Id, cause: &Id, ctx: Context<'_>) {
        let Some(cause) = context_in(ctx.span(cause)) else { return };
        let Some(span) = ctx.span(id) else { return };
        let mut ext = span.extensions_mut();
        if let Some(p) = ext.get_mut::<OtlpSpan>().and_then(|s| s.data.as_mut()) {
            p.links.push(Link { trace_id: cause.trace_id, span_id: cause.span_id, trace_state: cause.trace_state });
        }
    }

    fn on_event(&self, event: &Event<'_>, ctx: Context<'_>) {
        let Some(parent) = event.parent() else { return };
        let Some(span) = ctx.span(&parent) else { return };
        let time = now();
        let meta = event.metadata();
        let mut message = None;
        let mut error = None;
        let mut attributes = Vec::with_capacity(event.fields().len() + 1);
        for (name, v) in event.fields().iter() {
            let Some(v) = v else { continue };
            match name {
                "message" => message = Some(v.to_plain_string()),
                _ => {
                    if name == "error" {
                        error = Some(v.to_plain_string());
                    }
                    attributes.push(KeyValue { key: name.into(), value: value(v) });
                }
            }
        }
        let fields = attributes.len();
        // Keys are unique in an attribute list: a field named `level` keeps
        // its own value.
        if !attributes.iter().any(|kv| kv.key == "level") {
            attributes.push(KeyValue::str("level", event.level().as_str()));
        }
        // The `err` event of `#[instrument]` (an `error` field and no
        // message), or an ERROR event that names its error, fails the span.
        let failed = error.filter(|_| message.is_none() || event.level() == Level::ERROR);
        // Without a message, the `ret` and `err` events of `#[instrument]`
        // are named after their one field.
        let name: Text = match (message, attributes.first()) {
            (Some(m), _) => m.into(),
            (None, Some(kv)) if fields == 1 && (kv.key == "return" || kv.key == "error") => kv.key.clone(),
            (None, _) => meta.name().to_owned().into(),
        };
        let mut ext = span.extensions_mut();
        let Some(p) = ext.get_mut::<OtlpSpan>().and_then(|s| s.data.as_mut()) else { return };
        if let Some(text) = failed {
            p.status = Status::Error(text);
        }
        p.events.push(SpanEvent { time_unix_nano: time, name, attributes });
    }

    fn on_close(&self, id: Id, ctx: Context<'_>) {
        let end = now();
        let Some(span) = ctx.span(&id) else { return };
        // The ids stay for children that outlive this span; the rest leaves.
        let mut ext = span.extensions_mut();
        let Some(s) = ext.get_mut::<OtlpSpan>() else { return };
        if s.remote {
            return;
        }
        let Some(mut data) = s.data.take() else { return };
        drop(ext);
        close_times(&mut data, end);
        if let Some(emptied) = self.exporter.export_and_recycle(data) {
            SPARE.with(|spare| spare.set(Some(emptied)));
        }
    }
}

/// The trace context of `span` as this layer assigned it; `None` when the
/// span is disabled, or the current subscriber is not a registry with an
/// [`OtlpLayer`].
pub fn context_of(span: &Span) -> Option<SpanContext> {
    let id = span.id()?;
    kestrin::registry::with_span(&id, |s| context_in(Some(s))).flatten()
}

/// The trace context of the current span (see [`context_of`]).
pub fn current_context() -> Option<SpanContext> {
    context_of(&Span::current())
}

/// Writes the current span's `traceparent` (and `tracestate`) through
/// `set(name, value)`, as an outgoing request's headers. Writes nothing
/// outside a span that the layer tracks.
///
/// ```no_run
/// let mut headers: Vec<(String, String)> = Vec::new();
/// kestrin_otlp::inject(|name, value| headers.push((name.into(), value.into())));
/// ```
pub fn inject(set: impl FnMut(&str, &str)) {
    if let Some(ctx) = current_context() {
        ctx.inject(set);
    }
}

/// A local span that stands for a remote parent: spans created under it
/// (`parent: &span`, `#[instrument(parent = &span)]`, or inside it when
/// entered) join the remote trace as children of the remote span. The
/// stand-in itself is not exported. It is a root span at level ERROR, so
/// that filters by level keep it; its target is `kestrin_otlp::remote`.
///
/// ```no_run
/// let headers = [("traceparent", "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01")];
/// let parent = kestrin_otlp::SpanContext::extract_headers(headers)
///     .map(|ctx| kestrin_otlp::remote_parent(&ctx))
///     .unwrap_or_else(kestrin::Span::none);
/// let span = kestrin::info_span!(parent: &parent, "handle request");
/// ```
pub fn remote_parent(ctx: &SpanContext) -> Span {
    kestrin::span!(
        target: REMOTE_TARGET,
        parent: None,
        Level::ERROR,
        REMOTE_NAME,
        traceparent = %ctx.traceparent(),
        tracestate = %ctx.trace_state
    )
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn times_stay_ordered_when_the_clock_is_set_back() {
        // (start, event times, end read at close) -> (event times, end)
        let cases: [(u64, &[u64], u64, &[u64], u64); 4] = [
            (10, &[12, 15], 20, &[12, 15], 20),
            (10, &[12], 5, &[12], 12), // set back before the close
            (10, &[7, 12], 20, &[10, 12], 20), // set back before an event
            (10, &[], 3, &[], 10),
        ];
        for (start, events, end, want_events, want_end) in cases {
            let mut d = SpanData::empty();
            d.start_time_unix_nano = start;
            d.events = events.iter().map(|&t| SpanEvent { time_unix_nano: t, name: "e".into(), attributes: vec![] }).collect();
            close_times(&mut d, end);
            let got: Vec<u64> = d.events.iter().map(|e| e.time_unix_nano).collect();
            assert_eq!((got.as_slice(), d.end_time_unix_nano), (want_events, want_end), "{start} {events:?} {end}");
        }
    }
}
