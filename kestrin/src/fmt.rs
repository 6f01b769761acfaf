//! A subscriber that prints one line per event, such as
//!
//! ```text
//! 2026-05-04T09:30:12.084511Z  INFO ship{order=7}:total{discount=2}: shop: priced sum=27
//! ```
//!
//! Each line holds the time in UTC, the level, the chain of spans the event
//! happened in with their fields (outermost first), the target, then the
//! message and the other fields. [`init`] installs it for the whole program;
//! [`builder`] chooses the writer, the filter, colour, time, thread names and
//! span lines.
//!
//! Environment, read by [`init`] and by [`builder`] for what is not set
//! explicitly:
//!
//! - `KESTRIN_LOG`: the [filter](crate::filter), `info` when unset;
//! - `KESTRIN_SPAN_EVENTS`: span lifecycle lines, `new`, `close` (with the
//!   time the span was entered, `time.busy`, and open but not entered,
//!   `time.idle`), `new,close`, `full` or `none` (the default);
//! - `NO_COLOR`: when set and not empty, no colour; otherwise colour only
//!   when the output is stderr and stderr is a terminal.
//!
//! Field values are formatted before any lock is taken, so a value whose
//! `Debug` logs is printed too. Lines that a writer's own `write` produces
//! are dropped.

pub(crate) mod dropped;
pub(crate) mod escape;
mod format;
mod non_blocking;
mod rolling;
mod span_events;
mod subscriber;
mod time;
pub(crate) mod value;
mod writer;

use std::io::{self, IsTerminal};
use std::time::SystemTime;

use crate::dispatch::{self, SetGlobalDefaultError};
use crate::filter::EnvFilter;

pub use crate::filter::FILTER_VARIABLE;
pub use dropped::{dropped, Dropped};
pub use format::{Format, ParseFormatError};
pub use non_blocking::{non_blocking, NonBlocking, NonBlockingBuilder, WorkerGuard, DEFAULT_CAPACITY};
pub use rolling::{RollingFile, Rotation};
pub use span_events::{ParseSpanEventsError, SpanEvents};
pub use subscriber::{FmtFilter, FmtSubscriber};
pub use time::{duration as format_duration, rfc3339};
pub use value::{plain_text, FORMAT_ERROR_MARKER};
pub use writer::{ByFunction, BySink, ByValue, IntoLineSink, LineSink, TestWriter};

/// The environment variable that chooses the span lifecycle lines.
pub const SPAN_EVENTS_VARIABLE: &str = "KESTRIN_SPAN_EVENTS";

/// Installs a [`FmtSubscriber`] writing to stderr as the global default,
/// configured by the environment (see the [module docs](self)). Bad entries
/// in the environment are reported on stderr, and dropped when stderr
/// cannot be written.
///
/// # Panics
/// When a global default subscriber is already set, and only then.
pub fn init() {
    builder().init();
}

/// Like [`init`], returning an error when a global default is already set.
pub fn try_init() -> Result<(), SetGlobalDefaultError> {
    builder().try_init()
}

/// A builder of a [`FmtSubscriber`], starting from the defaults of [`init`].
///
/// ```
/// use kestrin::fmt::{Format, SpanEvents};
/// use kestrin::Level;
///
/// let subscriber = kestrin::fmt::builder()
///     .with_writer(std::io::stdout)
///     .with_filter(Level::DEBUG)
///     .with_format(Format::Compact)
///     .with_span_events(SpanEvents::CLOSE)
///     .with_thread_names(true)
///     .with_file(true)
///     .with_line_number(true)
///     .finish();
/// kestrin::dispatch::with_default(subscriber, || kestrin::debug!("printed"));
/// ```
pub fn builder() -> Builder {
    Builder {
        writer: None,
        filter: None,
        ansi: None,
        time: true,
        clock: SystemTime::now,
        span_events: None,
        options: format::Options {
            format: Format::Full,
            ansi: false,
            level: true,
            target: true,
            file: false,
            line_number: false,
            thread_names: false,
            thread_ids: false,
        },
    }
}

/// Whether colour is on when [`Builder::with_ansi`] is not called: when the
/// output is a terminal and `NO_COLOR` is unset or empty.
pub fn colour_by_default(output_is_terminal: bool) -> bool {
    output_is_terminal && std::env::var_os("NO_COLOR").map_or(true, |value| value.is_empty())
}

/// Chooses how a [`FmtSubscriber`] prints; made by [`builder`].
pub struct Builder {
    writer: Option<Box<dyn LineSink>>,
    filter: Option<FmtFilter>,
    ansi: Option<bool>,
    time: bool,
    clock: fn() -> SystemTime,
    span_events: Option<SpanEvents>,
    options: format::Options,
}

impl Builder {
    /// Writes lines to `writer` instead of stderr: a writer value
    /// (`std::io::stdout()`, a `File`), a function or closure that makes
    /// one for each line (`std::io::stderr`, `|| file.lock()`), a
    /// [`TestWriter`], a [`NonBlocking`] writer or a [`RollingFile`]. Each
    /// line is written with one `write_all`, then flushed. Colour is then
    /// off unless [`with_ansi`](Builder::with_ansi) turns it on, for
    /// example `.with_ansi(colour_by_default(io::stdout().is_terminal()))`
    /// for stdout.
    pub fn with_writer<M>(mut self, writer: impl IntoLineSink<M>) -> Self {
        self.writer = Some(writer.into_line_sink());
        self
    }

    /// Writes through [`TestWriter`], so that the test harness captures the
    /// lines.
    pub fn with_test_writer(self) -> Self {
        self.with_writer(TestWriter)
    }

    /// Records what `filter` enables (a [`Level`](crate::Level), an
    /// [`EnvFilter`] or a [`ReloadFilter`](crate::filter::ReloadFilter))
    /// instead of what `KESTRIN_LOG` asks for.
    pub fn with_filter(mut self, filter: impl Into<FmtFilter>) -> Self {
        self.filter = Some(filter.into());
        self
    }

    /// Lays records out in `format` ([`Format::Full`] by default).
    pub fn with_format(mut self, format: Format) -> Self {
        self.options.format = format;
        self
    }

    /// JSON lines: [`Format::Json`].
    pub fn json(self) -> Self {
        self.with_format(Format::Json)
    }

    /// One short line: [`Format::Compact`].
    pub fn compact(self) -> Self {
        self.with_format(Format::Compact)
    }

    /// Several lines per record: [`Format::Pretty`].
    pub fn pretty(self) -> Self {
        self.with_format(Format::Pretty)
    }

    /// Turns colour on or off, whatever the output and `NO_COLOR`. JSON
    /// lines have no colour.
    pub fn with_ansi(mut self, ansi: bool) -> Self {
        self.ansi = Some(ansi);
        self
    }

    /// Starts each line with the time (on by default).
    pub fn with_time(mut self, time: bool) -> Self {
        self.time = time;
        self
    }

    /// Takes the time of each line from `clock` instead of the system clock.
    pub fn with_clock(mut self, clock: fn() -> SystemTime) -> Self {
        self.clock = clock;
        self
    }

    /// Shows the level (on by default).
    pub fn with_level(mut self, level: bool) -> Self {
        self.options.level = level;
        self
    }

    /// Shows the target (on by default).
    pub fn with_target(mut self, target: bool) -> Self {
        self.options.target = target;
        self
    }

    /// Shows the source file of the call site (off by default).
    pub fn with_file(mut self, file: bool) -> Self {
        self.options.file = file;
        self
    }

    /// Shows the line of the call site (off by default).
    pub fn with_line_number(mut self, line_number: bool) -> Self {
        self.options.line_number = line_number;
        self
    }

    /// Shows the name of the thread (or its id, when unnamed and ids are not
    /// shown) after the level (off by default).
    pub fn with_thread_names(mut self, thread_names: bool) -> Self {
        self.options.thread_names = thread_names;
        self
    }

    /// Shows the id of the thread, `ThreadId(N)` (off by default).
    pub fn with_thread_ids(mut self, thread_ids: bool) -> Self {
        self.options.thread_ids = thread_ids;
        self
    }

    /// Prints these span lifecycle lines instead of those that
    /// `KESTRIN_SPAN_EVENTS` asks for.
    pub fn with_span_events(mut self, span_events: SpanEvents) -> Self {
        self.span_events = Some(span_events);
        self
    }

    /// The subscriber.
    pub fn finish(self) -> FmtSubscriber {
        let to_stderr = self.writer.is_none();
        let mut options = self.options;
        options.ansi = options.format != Format::Json
            && self
                .ansi
                .unwrap_or_else(|| to_stderr && colour_by_default(io::stderr().is_terminal()));
        FmtSubscriber::from_parts(
            self.filter
                .unwrap_or_else(|| EnvFilter::from_env().into()),
            options,
            self.time.then_some(self.clock),
            self.span_events.unwrap_or_else(SpanEvents::from_env),
            self.writer.unwrap_or_else(|| io::stderr.into_line_sink()),
        )
    }

    /// Installs the subscriber as the global default.
    ///
    /// # Panics
    /// When a global default subscriber is already set, and only then.
    pub fn init(self) {
        self.try_init().expect("kestrin::fmt::init");
    }

    /// Like [`init`](Builder::init), returning an error when a global
    /// default is already set.
    pub fn try_init(self) -> Result<(), SetGlobalDefaultError> {
        dispatch::set_global_default(self.finish())
    }
}
