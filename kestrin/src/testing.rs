//! Observing instrumentation in tests: a recording subscriber and a minimal
//! executor.

use std::future::Future;
use std::sync::{Arc, Mutex, MutexGuard};
use std::task::{Context, Poll, Wake, Waker};
use std::thread::{self, Thread};

use crate::dispatch;
use crate::event::Event;
use crate::field::FieldSet;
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
    let log = Arc::new(Mutex::new(Log::default()));
    let recorder = Recorder {
        max_level,
        log: Arc::clone(&log),
    };
    let result = dispatch::with_default(recorder, f);
    let records = std::mem::take(&mut lock(&log).records);
    (result, records)
}

#[derive(Default)]
struct Log {
    records: Vec<Record>,
    last_id: u64,
}

// Field values are user code: their formatting may itself emit events or
// create spans. So the recorder renders every value before it locks the log,
// and what a value records while it is formatted comes before the record
// that carries the value (a span made that way also gets the lower id).
struct Recorder {
    max_level: Level,
    log: Arc<Mutex<Log>>,
}

fn lock(log: &Mutex<Log>) -> MutexGuard<'_, Log> {
    // A panic inside the captured closure must not hide what was recorded.
    log.lock().unwrap_or_else(|poisoned| poisoned.into_inner())
}

fn render(fields: &FieldSet<'_>) -> Fields {
    fields
        .iter()
        .map(|(name, value)| (name.to_owned(), value.map(crate::fmt::plain_text)))
        .collect()
}

impl Recorder {
    fn push(&self, record: Record) {
        lock(&self.log).records.push(record);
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
        let fields = render(span.fields());
        let mut log = lock(&self.log);
        log.last_id += 1;
        let id = log.last_id;
        log.records.push(Record::NewSpan {
            id,
            name: span.name().to_owned(),
            target: span.target().to_owned(),
            level: span.level(),
            parent: span.parent().map(Id::into_u64),
            fields,
        });
        Id::from_u64(id)
    }

    fn record(&self, span: Id, fields: &FieldSet<'_>) {
        self.push(Record::Recorded {
            span: span.into_u64(),
            fields: render(fields),
        });
    }

    fn follows_from(&self, span: Id, cause: Id) {
        self.push(Record::FollowsFrom {
            span: span.into_u64(),
            cause: cause.into_u64(),
        });
    }

    fn event(&self, event: &Event<'_>) {
        self.push(Record::Event {
            level: event.level(),
            target: event.target().to_owned(),
            span: event.parent().map(Id::into_u64),
            fields: render(event.fields()),
        });
    }

    fn enter(&self, span: Id) {
        self.push(Record::Enter(span.into_u64()));
    }

    fn exit(&self, span: Id) {
        self.push(Record::Exit(span.into_u64()));
    }

    fn close(&self, span: Id) {
        self.push(Record::Close(span.into_u64()));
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
