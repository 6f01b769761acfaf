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

mod span_events;
mod subscriber;
mod time;

use std::io::{self, IsTerminal, Write};
use std::time::SystemTime;

use crate::dispatch::{self, SetGlobalDefaultError};
use crate::filter::Filter;

pub use crate::filter::FILTER_VARIABLE;
pub use span_events::{ParseSpanEventsError, SpanEvents};
pub use subscriber::FmtSubscriber;
pub use time::{duration as format_duration, rfc3339};

/// The environment variable that chooses the span lifecycle lines.
pub const SPAN_EVENTS_VARIABLE: &str = "KESTRIN_SPAN_EVENTS";

/// Installs a [`FmtSubscriber`] writing to stderr as the global default,
/// configured by the environment (see the [module docs](self)).
///
/// # Panics
/// When a global default subscriber is already set.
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
/// use kestrin::fmt::SpanEvents;
/// use kestrin::Level;
///
/// let subscriber = kestrin::fmt::builder()
///     .with_writer(std::io::stdout())
///     .with_filter(Level::DEBUG)
///     .with_span_events(SpanEvents::CLOSE)
///     .with_thread_names(true)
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
        thread_names: false,
        span_events: None,
    }
}

/// Whether colour is on when [`Builder::with_ansi`] is not called: when the
/// output is a terminal and `NO_COLOR` is unset or empty.
pub fn colour_by_default(output_is_terminal: bool) -> bool {
    output_is_terminal && std::env::var_os("NO_COLOR").map_or(true, |value| value.is_empty())
}

/// Chooses how a [`FmtSubscriber`] prints; made by [`builder`].
pub struct Builder {
    writer: Option<Box<dyn Write + Send>>,
    filter: Option<Filter>,
    ansi: Option<bool>,
    time: bool,
    clock: fn() -> SystemTime,
    thread_names: bool,
    span_events: Option<SpanEvents>,
}

impl Builder {
    /// Writes lines to `writer` instead of stderr. Colour is then off unless
    /// [`with_ansi`](Builder::with_ansi) turns it on, for example
    /// `.with_ansi(colour_by_default(io::stdout().is_terminal()))` for stdout.
    pub fn with_writer(mut self, writer: impl Write + Send + 'static) -> Self {
        self.writer = Some(Box::new(writer));
        self
    }

    /// Records what `filter` enables (a [`Level`](crate::Level) or a [`Filter`]) instead
    /// of what `KESTRIN_LOG` asks for.
    pub fn with_filter(mut self, filter: impl Into<Filter>) -> Self {
        self.filter = Some(filter.into());
        self
    }

    /// Turns colour on or off, whatever the output and `NO_COLOR`.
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

    /// Prints the name of the thread (or its id, when unnamed) after the
    /// level (off by default).
    pub fn with_thread_names(mut self, thread_names: bool) -> Self {
        self.thread_names = thread_names;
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
        let ansi = self
            .ansi
            .unwrap_or_else(|| to_stderr && colour_by_default(io::stderr().is_terminal()));
        FmtSubscriber::from_parts(
            self.filter.unwrap_or_else(Filter::from_env),
            ansi,
            self.time.then_some(self.clock),
            self.thread_names,
            self.span_events.unwrap_or_else(SpanEvents::from_env),
            self.writer.unwrap_or_else(|| Box::new(io::stderr())),
        )
    }

    /// Installs the subscriber as the global default.
    ///
    /// # Panics
    /// When a global default subscriber is already set.
    pub fn init(self) {
        self.try_init().expect("kestrin::fmt::init");
    }

    /// Like [`init`](Builder::init), returning an error when a global
    /// default is already set.
    pub fn try_init(self) -> Result<(), SetGlobalDefaultError> {
        dispatch::set_global_default(self.finish())
    }
}
