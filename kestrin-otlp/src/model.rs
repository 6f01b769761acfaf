//! The data of a closed span as the encoders read it.

use std::borrow::{Borrow, Cow};

use crate::ids::{SpanId, TraceId};

/// Text that is usually a `&'static str` (names, keys, source locations)
/// and owned only when made at run time.
pub type Text = Cow<'static, str>;

/// A typed attribute value.
#[derive(Clone, Debug, PartialEq)]
pub enum AnyValue {
    /// A string (also `Debug`/`Display` values, and integers wider than 64 bits).
    Str(Text),
    /// A boolean.
    Bool(bool),
    /// A signed 64-bit integer.
    Int(i64),
    /// A double.
    Double(f64),
}

/// A named attribute.
#[derive(Clone, Debug, PartialEq)]
pub struct KeyValue {
    /// The attribute's key.
    pub key: Text,
    /// Its value.
    pub value: AnyValue,
}

impl KeyValue {
    /// A string attribute.
    pub fn str(key: impl Into<Text>, value: impl Into<Text>) -> KeyValue {
        KeyValue { key: key.into(), value: AnyValue::Str(value.into()) }
    }

    pub(crate) fn value_string(&self) -> String {
        match &self.value {
            AnyValue::Str(s) => s.to_string(),
            AnyValue::Bool(b) => b.to_string(),
            AnyValue::Int(i) => i.to_string(),
            AnyValue::Double(d) => d.to_string(),
        }
    }

    /// An integer attribute.
    pub fn int(key: impl Into<Text>, value: i64) -> KeyValue {
        KeyValue { key: key.into(), value: AnyValue::Int(value) }
    }
}

/// The role of a span in a request, as OTLP numbers it.
#[derive(Clone, Copy, Debug, PartialEq, Eq, Default)]
pub enum SpanKind {
    /// An operation inside the process (the default).
    #[default]
    Internal = 1,
    /// The handling of a request from a remote client.
    Server = 2,
    /// A request to a remote server.
    Client = 3,
    /// The sending of a message that a consumer handles later.
    Producer = 4,
    /// The handling of a message that a producer sent.
    Consumer = 5,
}

impl SpanKind {
    /// Parses the value of an `otel.kind` field (`server`, `client`,
    /// `producer`, `consumer`, `internal`, in any case).
    pub fn parse(text: &str) -> Option<SpanKind> {
        let kinds = [
            ("internal", SpanKind::Internal),
            ("server", SpanKind::Server),
            ("client", SpanKind::Client),
            ("producer", SpanKind::Producer),
            ("consumer", SpanKind::Consumer),
        ];
        kinds.iter().find(|(name, _)| name.eq_ignore_ascii_case(text)).map(|&(_, kind)| kind)
    }
}

/// The status of a span.
#[derive(Clone, Debug, PartialEq, Eq, Default)]
pub enum Status {
    /// Nothing was said (the default).
    #[default]
    Unset,
    /// Marked successful.
    Ok,
    /// Failed, with the error's message.
    Error(String),
}

/// An event inside a span.
#[derive(Clone, Debug, PartialEq)]
pub struct SpanEvent {
    /// When it happened, in nanoseconds since the Unix epoch.
    pub time_unix_nano: u64,
    /// Its name (the message, or the callsite's name).
    pub name: Text,
    /// Its fields.
    pub attributes: Vec<KeyValue>,
}

/// A link to a span that caused this one.
#[derive(Clone, Debug, PartialEq)]
pub struct Link {
    /// The linked span's trace.
    pub trace_id: TraceId,
    /// The linked span.
    pub span_id: SpanId,
    /// The linked span's `tracestate`, empty when none.
    pub trace_state: String,
}

/// A finished span, ready for export.
#[derive(Clone, Debug, PartialEq)]
pub struct SpanData {
    /// The trace the span belongs to.
    pub trace_id: TraceId,
    /// The span's own id.
    pub span_id: SpanId,
    /// The parent's id, `None` for a root span.
    pub parent_span_id: Option<SpanId>,
    /// The `tracestate` carried from the remote parent, empty when none.
    pub trace_state: String,
    /// The W3C trace flags (bit 0: sampled).
    pub flags: u8,
    /// The span's name.
    pub name: Text,
    /// Its kind.
    pub kind: SpanKind,
    /// Start, in nanoseconds since the Unix epoch.
    pub start_time_unix_nano: u64,
    /// End, in nanoseconds since the Unix epoch.
    pub end_time_unix_nano: u64,
    /// Its fields and source location.
    pub attributes: Vec<KeyValue>,
    /// Its events, in the order they happened.
    pub events: Vec<SpanEvent>,
    /// Spans it follows from.
    pub links: Vec<Link>,
    /// Its status.
    pub status: Status,
    /// The instrumentation scope: the span's target.
    pub scope: Text,
}

/// Who produced the spans: `service.name` and the other resource attributes.
#[derive(Clone, Debug, PartialEq, Default)]
pub struct Resource {
    /// The attributes, `service.name` among them.
    pub attributes: Vec<KeyValue>,
}

impl SpanData {
    /// An empty span, to be filled in.
    pub(crate) fn empty() -> SpanData {
        SpanData {
            trace_id: TraceId(0),
            span_id: SpanId(0),
            parent_span_id: None,
            trace_state: String::new(),
            flags: 0,
            name: Text::Borrowed(""),
            kind: SpanKind::Internal,
            start_time_unix_nano: 0,
            end_time_unix_nano: 0,
            attributes: Vec::new(),
            events: Vec::new(),
            links: Vec::new(),
            status: Status::Unset,
            scope: Text::Borrowed(""),
        }
    }

    /// Empties the span for reuse, keeping the lists' capacity.
    pub(crate) fn reset(&mut self) {
        self.trace_state.clear();
        self.name = Text::Borrowed("");
        self.attributes.clear();
        self.events.clear();
        self.links.clear();
        self.status = Status::Unset;
        self.scope = Text::Borrowed("");
    }
}

/// Groups a batch by scope, keeping the order in which scopes first appear.
pub(crate) fn by_scope<S: Borrow<SpanData>>(spans: &[S]) -> Vec<(&str, Vec<&SpanData>)> {
    let mut groups: Vec<(&str, Vec<&SpanData>)> = Vec::new();
    for span in spans {
        let span = span.borrow();
        match groups.iter_mut().find(|(scope, _)| *scope == span.scope) {
            Some((_, list)) => list.push(span),
            None => groups.push((&*span.scope, vec![span])),
        }
    }
    groups
}
