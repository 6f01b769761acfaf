//! Spans and events written as lines: a [`FmtLayer`] for a
//! [`registry`](crate::registry()), or a [`FmtSubscriber`] (a registry with
//! the layer behind a filter), such as
//!
//! ```text
//! 2026-05-04T09:30:12.084511Z  INFO ship{order=7}:total{discount=2}: shop: priced sum=27
//! ```
//!
//! Each line holds the time in UTC, the level, the chain of spans the event
//! happened in with their fields (outermost first), the target, then the
//! message and the other fields; [`Format`] has the compact, multi-line and
//! JSON layouts, and switches show the file, line and thread. [`init`]
//! installs it for the whole program; [`builder`] and [`layer`] choose the
//! writer (a value, a function making one, [`TestWriter`], [`non_blocking`],
//! [`RollingFile`]), the filter, the format, colour, time and span lines.
//!
//! Environment, read by [`init`] and by [`builder`] for what is not set
//! explicitly:
//!
//! - `KESTRIN_LOG`, or `RUST_LOG` when `KESTRIN_LOG` is not set: the
//!   [filter](crate::filter), `info` when neither is set;
//! - `KESTRIN_SPAN_EVENTS`: span lifecycle lines, `new`, `close` (with the
//!   time the span was entered, `time.busy`, and open but not entered,
//!   `time.idle`), `new,close`, `full` or `none` (the default);
//! - `NO_COLOR`: when set and not empty, no colour; otherwise colour only
//!   when the output is stderr and stderr is a terminal.
//!
//! A bad entry in these is reported on stderr, one line each; a report
//! that stderr does not take (a full disk, a closed pipe) is dropped and
//! counted, never a panic.
//!
//! # User text
//!
//! Everything user code gives (messages, field values of every kind, the
//! `ret` and `err` values of `#[instrument]`, span fields, thread names,
//! and the strings of JSON lines) is written with the C0 controls (CR and
//! LF included), DEL, the C1 controls, the line and paragraph separators
//! and the bidirectional marks, embeddings, overrides and isolates escaped
//! as `Debug` for `str` escapes them (`\n`, `\u{1b}`, `\u{202e}`): one
//! event is one line (one record, for [`Format::Pretty`]), and no value can
//! forge a line, move the cursor or change the terminal. Native string
//! fields are quoted as `Debug` quotes them; JSON strings escape the same
//! characters as `\uXXXX`.
//!
//! Field values are formatted before any lock is taken, so a value whose
//! `Debug` logs is printed too. A value whose `Debug` or `Display` returns
//! an error or panics is written up to that point followed by
//! [`FORMAT_ERROR_MARKER`] (`<error formatting value>`).
//!
//! # Dropped lines
//!
//! A line is dropped when its writer returns an error or panics, when a
//! writer's own `write` logs (the line would need the writer again), when a
//! lossy [`non_blocking`] queue is full (or its guard is gone), and a
//! diagnostic when stderr refuses it. Every one is counted: [`dropped`].

pub(crate) mod dropped;
pub(crate) mod escape;
mod format;
mod layer;
mod non_blocking;
mod rolling;
mod span_events;
mod subscriber;
mod time;
pub(crate) mod value;
mod writer;

use std::time::SystemTime;

use crate::dispatch::{self, SetGlobalDefaultError};
use crate::filter::EnvFilter;

pub use crate::filter::FILTER_VARIABLE;
pub use dropped::{dropped, Dropped};

/// `text` as the fmt subscriber writes user text: the C0 and C1 controls,
/// DEL, the line and paragraph separators and the bidirectional marks,
/// embeddings, overrides and isolates escaped as `Debug` for `str` writes
/// them (`\n`, `\u{1b}`, `\u{202e}`, ...), everything else as it is. For
/// layers and tools of one's own that write text from outside the program.
///
/// ```
/// assert_eq!(kestrin::fmt::escaped("a\nb\u{1b}[2J"), "a\\nb\\u{1b}[2J");
/// assert!(matches!(kestrin::fmt::escaped("plain"), std::borrow::Cow::Borrowed(_)));
/// ```
pub fn escaped(text: &str) -> std::borrow::Cow<'_, str> {
    if !text.chars().any(escape::needs_escape) {
        return std::borrow::Cow::Borrowed(text);
    }
    let mut out = String::with_capacity(text.len() + 8);
    escape::push_escaped(&mut out, text);
    std::borrow::Cow::Owned(out)
}
pub use format::{Format, ParseFormatError};
pub use non_blocking::{non_blocking, NonBlocking, NonBlockingBuilder, WorkerGuard, DEFAULT_CAPACITY};
pub use rolling::{RollingFile, Rotation};
pub use span_events::{ParseSpanEventsError, SpanEvents};
pub use layer::FmtLayer;
pub use subscriber::{FmtFilter, FmtSubscriber};
pub use time::{duration as format_duration, rfc3339};
pub use value::{plain_text, push_plain_text, FORMAT_ERROR_MARKER};
pub use writer::{ByFunction, BySink, ByValue, IntoLineSink, LineSink, TestWriter};

/// The environment variable that chooses the span lifecycle lines.
pub const SPAN_EVENTS_VARIABLE: &str = "KESTRIN_SPAN_EVENTS";

/// Installs a [`FmtSubscriber`] writing to stderr as the global default,
/// configured by the environment (see the [module docs](self)). Bad entries
/// in the environment are reported on stderr, and dropped (and counted)
/// when stderr cannot be written. With the `log` feature, `log` records
/// are printed too (see [`Builder::try_init`]).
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

/// The fmt layer with the defaults of [`init`] but no filter (it sees what
/// the filter given to [`Layer::with_filter`](crate::registry::Layer::with_filter)
/// enables), for a registry of one's own:
///
/// ```
/// use kestrin::filter::EnvFilter;
/// use kestrin::registry::Layer;
///
/// let subscriber = kestrin::registry()
///     .with(kestrin::fmt::layer().compact().with_filter(EnvFilter::from_env()));
/// kestrin::dispatch::with_default(subscriber, || kestrin::info!("compact"));
/// ```
pub fn layer() -> FmtLayer {
    let mut layer = FmtLayer::new();
    layer.settle_span_events();
    layer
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
        layer: FmtLayer::new(),
        filter: None,
    }
}

/// Whether colour is on when [`Builder::with_ansi`] is not called: when the
/// output is a terminal and `NO_COLOR` is unset or empty.
pub fn colour_by_default(output_is_terminal: bool) -> bool {
    output_is_terminal && std::env::var_os("NO_COLOR").map_or(true, |value| value.is_empty())
}

/// Chooses how a [`FmtSubscriber`] prints; made by [`builder`]. Each
/// method is the [`FmtLayer`] method of the same name, except
/// [`with_filter`](Builder::with_filter).
pub struct Builder {
    layer: FmtLayer,
    filter: Option<FmtFilter>,
}

macro_rules! delegate {
    ($($(#[$doc:meta])* $name:ident($($arg:ident: $ty:ty),*);)*) => {$(
        $(#[$doc])*
        pub fn $name(mut self $(, $arg: $ty)*) -> Self {
            self.layer = self.layer.$name($($arg),*);
            self
        }
    )*};
}

impl Builder {
    /// Writes lines to `writer` instead of stderr; see
    /// [`FmtLayer::with_writer`].
    pub fn with_writer<M>(mut self, writer: impl IntoLineSink<M>) -> Self {
        self.layer = self.layer.with_writer(writer);
        self
    }

    delegate! {
        /// Writes through [`TestWriter`], which the test harness captures.
        with_test_writer();
        /// Lays records out in `format` ([`Format::Full`] by default).
        with_format(format: Format);
        /// JSON lines: [`Format::Json`].
        json();
        /// One short line: [`Format::Compact`].
        compact();
        /// Several lines per record: [`Format::Pretty`].
        pretty();
        /// Turns colour on or off, whatever the output and `NO_COLOR`.
        with_ansi(ansi: bool);
        /// Starts each record with the time (on by default).
        with_time(time: bool);
        /// Takes the time from `clock` instead of the system clock.
        with_clock(clock: fn() -> SystemTime);
        /// Shows the level (on by default).
        with_level(on: bool);
        /// Shows the target (on by default).
        with_target(on: bool);
        /// Shows the source file of the call site (off by default).
        with_file(on: bool);
        /// Shows the line of the call site (off by default).
        with_line_number(on: bool);
        /// Shows the thread's name (off by default).
        with_thread_names(on: bool);
        /// Shows the thread's id (off by default).
        with_thread_ids(on: bool);
        /// Prints these span lifecycle lines instead of those that
        /// `KESTRIN_SPAN_EVENTS` asks for.
        with_span_events(span_events: SpanEvents);
    }

    /// Records what `filter` enables (a [`Level`](crate::Level), an
    /// [`EnvFilter`] or a [`ReloadFilter`](crate::filter::ReloadFilter))
    /// instead of what `KESTRIN_LOG` (or `RUST_LOG`) asks for.
    pub fn with_filter(mut self, filter: impl Into<FmtFilter>) -> Self {
        self.filter = Some(filter.into());
        self
    }

    /// The subscriber: a registry with the layer behind the filter.
    pub fn finish(self) -> FmtSubscriber {
        let filter = self
            .filter
            .unwrap_or_else(|| EnvFilter::from_env().into());
        let mut layer = self.layer;
        layer.settle_span_events();
        FmtSubscriber::from_parts(layer, filter)
    }

    /// The layer alone, without the filter, for a registry of one's own.
    pub fn layer(self) -> FmtLayer {
        let mut layer = self.layer;
        layer.settle_span_events();
        layer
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
    ///
    /// With the `log` feature, this also makes kestrin the `log` backend
    /// ([`log_bridge::init`](crate::log_bridge::init)) unless the program
    /// has set one already, so that the records of dependencies that log
    /// through `log` are printed too.
    pub fn try_init(self) -> Result<(), SetGlobalDefaultError> {
        dispatch::set_global_default(self.finish())?;
        // A backend the program chose stays: it is not an error here.
        #[cfg(feature = "log")]
        let _ = crate::log_bridge::init();
        Ok(())
    }
}
