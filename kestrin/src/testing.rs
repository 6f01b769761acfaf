//! Observing instrumentation in tests: a recording subscriber and a minimal
//! executor.

use std::future::Future;
use std::sync::{Arc, Mutex, MutexGuard};
use std::task::{Context, Poll, Wake, Waker};
use std::thread::{self, Thread};
use std::time::{Duration, Instant, SystemTime};

use crate::dispatch;
use crate::event::Event;
use crate::field::{FieldSet, ValueRef};
use crate::level::Level;
use crate::span::{Attributes, Id};
use crate::subscriber::Subscriber;

/// Field names with their rendered values; `None` for a field declared
/// without a value.
pub type Fields = Vec<(String, Option<String>)>;

/// One thing the recording subscriber saw. Span ids are the numbers of
/// [`Id::into_u64`], unique within one capture.
#[derive(Debug, Clone, PartialEq)]
pub enum Record {
    /// A span was created.
    NewSpan {
        /// The span's id.
        id: u64,
        /// The span's name.
        name: String,
        /// The span's target.
        target: String,
        /// The span's level.
        level: Level,
        /// The explicit parent, else the span current at creation.
        parent: Option<u64>,
        /// The declared fields in the order written.
        fields: Fields,
    },
    /// A span was entered.
    Enter(u64),
    /// A span was exited.
    Exit(u64),
    /// The last handle of a span was dropped.
    Close(u64),
    /// An event was emitted.
    Event {
        /// The event's level.
        level: Level,
        /// The event's target.
        target: String,
        /// The explicit parent, else the span current when emitted.
        span: Option<u64>,
        /// The fields in the order written.
        fields: Fields,
    },
    /// `span` follows from `cause`.
    FollowsFrom {
        /// The span that was caused.
        span: u64,
        /// The span that caused it.
        cause: u64,
    },
    /// Values were recorded for declared fields of a span.
    Recorded {
        /// The span recorded into.
        span: u64,
        /// The recorded fields.
        fields: Fields,
    },
}

/// Runs `f` with a recording subscriber on the current thread at maximum
/// level `TRACE`; returns its result and what was recorded.
///
/// A field value whose formatting emits events or creates spans is
/// recorded in full: what it records comes before the record that carries
/// the value.
pub fn capture<R>(f: impl FnOnce() -> R) -> (R, Vec<Record>) {
    capture_at(Level::TRACE, f)
}

/// Like [`capture`], recording only levels enabled by `max_level`.
pub fn capture_at<R>(max_level: Level, f: impl FnOnce() -> R) -> (R, Vec<Record>) {
    let (result, captured) = capture_detailed_at(max_level, f);
    (result, captured.into_iter().map(|c| c.record).collect())
}

/// Like [`capture`], keeping with each record its typed field values, when
/// it happened and on which thread.
///
/// ```
/// use kestrin::testing::{capture_detailed, Value};
///
/// let (_, captured) = capture_detailed(|| kestrin::info!(n = 3u8, ok = true, "done"));
/// assert_eq!(captured[0].values[0], ("n".to_owned(), Some(Value::U64(3))));
/// assert_eq!(captured[0].values[1], ("ok".to_owned(), Some(Value::Bool(true))));
/// assert!(captured[0].elapsed < std::time::Duration::from_secs(60));
/// ```
pub fn capture_detailed<R>(f: impl FnOnce() -> R) -> (R, Vec<Captured>) {
    capture_detailed_at(Level::TRACE, f)
}

/// Like [`capture_detailed`], recording only levels enabled by `max_level`.
pub fn capture_detailed_at<R>(max_level: Level, f: impl FnOnce() -> R) -> (R, Vec<Captured>) {
    let log = Arc::new(Mutex::new(Log::default()));
    let recorder = Recorder {
        max_level,
        log: Arc::clone(&log),
        start: Instant::now(),
    };
    let result = dispatch::with_default(recorder, f);
    let records = std::mem::take(&mut lock(&log).records);
    (result, records)
}

/// A field value as it was recorded, with its kind: native values as
/// themselves, `Debug` and `Display` values as their text.
#[derive(Debug, Clone, PartialEq)]
pub enum Value {
    /// A boolean.
    Bool(bool),
    /// A signed integer.
    I64(i64),
    /// An unsigned integer.
    U64(u64),
    /// A signed integer wider than 64 bits.
    I128(i128),
    /// An unsigned integer wider than 64 bits.
    U128(u128),
    /// A 32-bit float.
    F32(f32),
    /// A 64-bit float.
    F64(f64),
    /// A string.
    Str(String),
    /// A value recorded through `Debug`, as it printed.
    Debug(String),
    /// A value recorded through `Display`, as it printed.
    Display(String),
}

/// One record of [`capture_detailed`].
#[derive(Debug, Clone, PartialEq)]
pub struct Captured {
    /// The record, as [`capture`] gives it.
    pub record: Record,
    /// The field values with their kinds, in the order of the record's
    /// fields; `None` for a field declared without a value.
    pub values: Vec<(String, Option<Value>)>,
    /// When it happened, by the system clock.
    pub at: SystemTime,
    /// How long after the capture began it happened.
    pub elapsed: Duration,
    /// The name of the thread it happened on, or its id when unnamed.
    pub thread: String,
    /// Where a new span or an event is written: module path, source file
    /// and line of its metadata (`None` for the other records, and for what
    /// a bridge does not know).
    pub module_path: Option<String>,
    /// The source file; see `module_path`.
    pub file: Option<String>,
    /// The line; see `module_path`.
    pub line: Option<u32>,
}

/// What a value's formatting wrote, with a marker when it failed: a value
/// may return an error from `Debug` or `Display`, or panic, and the
/// capture goes on.
fn write_text(value: &dyn std::fmt::Display) -> String {
    // A panic in the value's formatting is caught there too.
    crate::fmt::value::display_string(value)
}

fn typed(value: ValueRef<'_>) -> (Value, String) {
    match value {
        ValueRef::Bool(v) => (Value::Bool(v), v.to_string()),
        ValueRef::I64(v) => (Value::I64(v), v.to_string()),
        ValueRef::U64(v) => (Value::U64(v), v.to_string()),
        ValueRef::I128(v) => (Value::I128(v), v.to_string()),
        ValueRef::U128(v) => (Value::U128(v), v.to_string()),
        ValueRef::F32(v) => (Value::F32(v), v.to_string()),
        ValueRef::F64(v) => (Value::F64(v), v.to_string()),
        ValueRef::Str(v) => (Value::Str(v.to_owned()), v.to_owned()),
        ValueRef::Debug(v) => {
            let text = write_text(&DebugAsDisplay(v));
            (Value::Debug(text.clone()), text)
        }
        ValueRef::Display(v) => {
            let text = write_text(&v);
            (Value::Display(text.clone()), text)
        }
    }
}

struct DebugAsDisplay<'a>(&'a dyn std::fmt::Debug);

impl std::fmt::Display for DebugAsDisplay<'_> {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        std::fmt::Debug::fmt(self.0, f)
    }
}

#[derive(Default)]
struct Log {
    records: Vec<Captured>,
    last_id: u64,
}

// Field values are user code: their formatting may itself emit events or
// create spans. So the recorder renders every value before it locks the log,
// and what a value records while it is formatted comes before the record
// that carries the value (a span made that way also gets the lower id).
struct Recorder {
    max_level: Level,
    log: Arc<Mutex<Log>>,
    start: Instant,
}

fn lock(log: &Mutex<Log>) -> MutexGuard<'_, Log> {
    // A panic inside the captured closure must not hide what was recorded.
    log.lock().unwrap_or_else(|poisoned| poisoned.into_inner())
}

type Rendered = (Fields, Vec<(String, Option<Value>)>);

fn render(fields: &FieldSet<'_>) -> Rendered {
    let mut texts = Vec::with_capacity(fields.len());
    let mut values = Vec::with_capacity(fields.len());
    for (name, value) in fields.iter() {
        let (value, text) = match value.map(typed) {
            Some((value, text)) => (Some(value), Some(text)),
            None => (None, None),
        };
        texts.push((name.to_owned(), text));
        values.push((name.to_owned(), value));
    }
    (texts, values)
}

fn thread_name() -> String {
    let thread = thread::current();
    match thread.name() {
        Some(name) => name.to_owned(),
        None => format!("{:?}", thread.id()),
    }
}

impl Recorder {
    fn captured(&self, record: Record, values: Vec<(String, Option<Value>)>) -> Captured {
        Captured {
            record,
            values,
            at: SystemTime::now(),
            elapsed: self.start.elapsed(),
            thread: thread_name(),
            module_path: None,
            file: None,
            line: None,
        }
    }

    fn located(mut captured: Captured, meta: &crate::Metadata<'_>) -> Captured {
        captured.module_path = meta.module_path().map(str::to_owned);
        captured.file = meta.file().map(str::to_owned);
        captured.line = meta.line();
        captured
    }

    fn push(&self, record: Record, values: Vec<(String, Option<Value>)>) {
        let captured = self.captured(record, values);
        lock(&self.log).records.push(captured);
    }
}

impl Subscriber for Recorder {
    fn enabled(&self, level: Level, _target: &str) -> bool {
        level.is_enabled_by(self.max_level)
    }

    fn max_level_hint(&self) -> Level {
        self.max_level
    }

    fn new_span(&self, span: &Attributes<'_>) -> Id {
        // Rendered before the log is locked (see `Recorder`).
        let (fields, values) = render(span.fields());
        let mut captured = Self::located(self.captured(Record::Close(0), values), span.metadata());
        let mut log = lock(&self.log);
        log.last_id += 1;
        let id = log.last_id;
        captured.record = Record::NewSpan {
            id,
            name: span.name().to_owned(),
            target: span.target().to_owned(),
            level: span.level(),
            parent: span.parent().map(Id::into_u64),
            fields,
        };
        log.records.push(captured);
        Id::from_u64(id)
    }

    fn record(&self, span: Id, fields: &FieldSet<'_>) {
        let (fields, values) = render(fields);
        self.push(
            Record::Recorded {
                span: span.into_u64(),
                fields,
            },
            values,
        );
    }

    fn follows_from(&self, span: Id, cause: Id) {
        self.push(
            Record::FollowsFrom {
                span: span.into_u64(),
                cause: cause.into_u64(),
            },
            Vec::new(),
        );
    }

    fn event(&self, event: &Event<'_>) {
        let (fields, values) = render(event.fields());
        let record = Record::Event {
            level: event.level(),
            target: event.target().to_owned(),
            span: event.parent().map(Id::into_u64),
            fields,
        };
        let captured = Self::located(self.captured(record, values), event.metadata());
        lock(&self.log).records.push(captured);
    }

    fn enter(&self, span: Id) {
        self.push(Record::Enter(span.into_u64()), Vec::new());
    }

    fn exit(&self, span: Id) {
        self.push(Record::Exit(span.into_u64()), Vec::new());
    }

    fn close(&self, span: Id) {
        self.push(Record::Close(span.into_u64()), Vec::new());
    }
}

impl Record {
    /// The rendered value of the field `name` of a span, an event or a
    /// recording; `None` when there is no such field or it has no value.
    pub fn field(&self, name: &str) -> Option<&str> {
        let fields = match self {
            Record::NewSpan { fields, .. } | Record::Event { fields, .. } | Record::Recorded { fields, .. } => fields,
            _ => return None,
        };
        fields.iter().find(|(n, _)| n == name)?.1.as_deref()
    }

    /// The message of an event.
    pub fn message(&self) -> Option<&str> {
        match self {
            Record::Event { .. } => self.field("message"),
            _ => None,
        }
    }
}

/// One-line checks over what [`capture`] recorded.
///
/// ```
/// use kestrin::testing::{capture, Records};
/// use kestrin::Level;
///
/// let (_, records) = capture(|| {
///     let span = kestrin::info_span!("load", file = "a.txt");
///     span.in_scope(|| kestrin::warn!("missing"));
/// });
/// records.assert_event(Level::WARN, "missing");
/// assert_eq!(records.messages(), ["missing"]);
/// let load = records.span_named("load").unwrap();
/// assert_eq!(load.field("file"), Some("a.txt"));
/// assert_eq!(records.events_in("load").len(), 1);
/// ```
pub trait Records {
    /// The events, in order.
    fn events(&self) -> Vec<&Record>;
    /// The messages of the events, in order.
    fn messages(&self) -> Vec<&str>;
    /// The first span created with this name.
    fn span_named(&self, name: &str) -> Option<&Record>;
    /// The events whose span is the first span named `name`.
    fn events_in(&self, name: &str) -> Vec<&Record>;
    /// Panics, listing the records, unless an event at `level` has this
    /// message.
    fn assert_event(&self, level: Level, message: &str);
}

impl Records for [Record] {
    fn events(&self) -> Vec<&Record> {
        self.iter().filter(|r| matches!(r, Record::Event { .. })).collect()
    }

    fn messages(&self) -> Vec<&str> {
        self.iter().filter_map(Record::message).collect()
    }

    fn span_named(&self, name: &str) -> Option<&Record> {
        self.iter()
            .find(|r| matches!(r, Record::NewSpan { name: n, .. } if n == name))
    }

    fn events_in(&self, name: &str) -> Vec<&Record> {
        let Some(Record::NewSpan { id, .. }) = self.span_named(name) else {
            return Vec::new();
        };
        self.iter()
            .filter(|r| matches!(r, Record::Event { span: Some(s), .. } if s == id))
            .collect()
    }

    fn assert_event(&self, level: Level, message: &str) {
        let found = self.iter().any(|r| {
            matches!(r, Record::Event { level: l, .. } if *l == level) && r.message() == Some(message)
        });
        assert!(found, "no {level} event with message {message:?} among {self:#?}");
    }
}

impl Records for Vec<Record> {
    fn events(&self) -> Vec<&Record> {
        self.as_slice().events()
    }
    fn messages(&self) -> Vec<&str> {
        self.as_slice().messages()
    }
    fn span_named(&self, name: &str) -> Option<&Record> {
        self.as_slice().span_named(name)
    }
    fn events_in(&self, name: &str) -> Vec<&Record> {
        self.as_slice().events_in(name)
    }
    fn assert_event(&self, level: Level, message: &str) {
        self.as_slice().assert_event(level, message)
    }
}

/// Runs `future` to completion on the current thread, parking the thread
/// while the future waits.
pub fn block_on<F: Future>(future: F) -> F::Output {
    let mut future = std::pin::pin!(future);
    let waker = Waker::from(Arc::new(Unparker(thread::current())));
    let mut context = Context::from_waker(&waker);
    loop {
        match future.as_mut().poll(&mut context) {
            Poll::Ready(output) => return output,
            // A wake that came before the park makes the park return at once.
            Poll::Pending => thread::park(),
        }
    }
}

/// A suspension point for tests: the returned future is `Pending` on its
/// first poll (waking itself at once) and ready on the second, so that
/// whatever awaits it is polled twice.
pub fn yield_now() -> impl Future<Output = ()> {
    let mut yielded = false;
    std::future::poll_fn(move |cx| {
        if yielded {
            Poll::Ready(())
        } else {
            yielded = true;
            cx.waker().wake_by_ref();
            Poll::Pending
        }
    })
}

struct Unparker(Thread);

impl Wake for Unparker {
    fn wake(self: Arc<Self>) {
        self.0.unpark();
    }

    fn wake_by_ref(self: &Arc<Self>) {
        self.0.unpark();
    }
}
