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

mod time;

use std::cell::Cell;
use std::collections::{HashMap, HashSet};
use std::fmt::Write as _;
use std::io::{self, IsTerminal, Write};
use std::str::FromStr;
use std::sync::atomic::{AtomicU64, Ordering};
use std::sync::{Mutex, MutexGuard};
use std::time::{Duration, Instant, SystemTime};

use crate::dispatch::{self, SetGlobalDefaultError};
use crate::event::Event;
use crate::field::{FieldSet, ValueRef};
use crate::filter::Filter;
use crate::level::Level;
use crate::span::{Attributes, Id};
use crate::subscriber::Subscriber;

pub use crate::filter::FILTER_VARIABLE;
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

    /// Records what `filter` enables (a [`Level`] or a [`Filter`]) instead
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
        FmtSubscriber {
            filter: self.filter.unwrap_or_else(Filter::from_env),
            ansi,
            clock: self.time.then_some(self.clock),
            thread_names: self.thread_names,
            span_events: self.span_events.unwrap_or_else(SpanEvents::from_env),
            writer: Mutex::new(self.writer.unwrap_or_else(|| Box::new(io::stderr()))),
            spans: Mutex::default(),
            last_id: AtomicU64::new(0),
        }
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

/// Which span lifecycle lines are printed.
#[derive(Debug, Clone, Copy, PartialEq, Eq)]
pub struct SpanEvents {
    new: bool,
    close: bool,
}

impl SpanEvents {
    /// No span lines: spans show only in the chain of their events.
    pub const NONE: SpanEvents = SpanEvents {
        new: false,
        close: false,
    };
    /// A `new` line when a span is created.
    pub const NEW: SpanEvents = SpanEvents {
        new: true,
        close: false,
    };
    /// A `close` line with `time.busy` and `time.idle` when a span closes.
    pub const CLOSE: SpanEvents = SpanEvents {
        new: false,
        close: true,
    };
    /// Both `new` and `close` lines.
    pub const FULL: SpanEvents = SpanEvents {
        new: true,
        close: true,
    };

    /// What `KESTRIN_SPAN_EVENTS` asks for; `NONE` when it is unset. A value
    /// that does not parse is reported on stderr and gives `NONE`.
    pub fn from_env() -> SpanEvents {
        let Ok(text) = std::env::var(SPAN_EVENTS_VARIABLE) else {
            return SpanEvents::NONE;
        };
        text.parse().unwrap_or_else(|error: ParseSpanEventsError| {
            eprintln!("kestrin: `{SPAN_EVENTS_VARIABLE}`: {error}");
            SpanEvents::NONE
        })
    }
}

/// The error of parsing span lifecycle lines.
#[derive(Debug, Clone, PartialEq, Eq)]
pub struct ParseSpanEventsError(String);

impl std::fmt::Display for ParseSpanEventsError {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        write!(
            f,
            "ignoring `{}`: expected a comma-separated list of `new`, `close`, or `full` or `none`",
            self.0
        )
    }
}

impl std::error::Error for ParseSpanEventsError {}

impl FromStr for SpanEvents {
    type Err = ParseSpanEventsError;

    /// `new`, `close`, `full` or `none`, comma-separated, in any case.
    fn from_str(text: &str) -> Result<Self, Self::Err> {
        let mut events = SpanEvents::NONE;
        for word in text.split(',').map(str::trim).filter(|w| !w.is_empty()) {
            match word.to_ascii_lowercase().as_str() {
                "new" => events.new = true,
                "close" => events.close = true,
                "full" => events = SpanEvents::FULL,
                "none" => {}
                _ => return Err(ParseSpanEventsError(text.to_owned())),
            }
        }
        Ok(events)
    }
}

/// Prints spans and events as text lines to a writer.
pub struct FmtSubscriber {
    filter: Filter,
    ansi: bool,
    clock: Option<fn() -> SystemTime>,
    thread_names: bool,
    span_events: SpanEvents,
    writer: Mutex<Box<dyn Write + Send>>,
    // Only ever locked around map operations and the joining of text that
    // is already formatted: no user code runs under it.
    spans: Mutex<HashMap<Id, OpenSpan>>,
    last_id: AtomicU64,
}

struct OpenSpan {
    name: &'static str,
    target: &'static str,
    level: Level,
    parent: Option<Id>,
    // Formatted `name=value` values; fields without a value are left out
    // until one is recorded.
    fields: Vec<(&'static str, Option<String>)>,
    // Kept only when close lines are printed.
    timing: Option<Timing>,
}

/// Time entered (busy) and open but not entered (idle).
struct Timing {
    entered: usize,
    since: Instant,
    busy: Duration,
    idle: Duration,
}

impl Timing {
    fn settle(&mut self, now: Instant) {
        let spent = now.saturating_duration_since(self.since);
        if self.entered > 0 {
            self.busy += spent;
        } else {
            self.idle += spent;
        }
        self.since = now;
    }
}

thread_local! {
    // Set while this thread is inside a writer's `write`: a line produced by
    // the writer itself would need the writer's lock again.
    static WRITING: Cell<bool> = const { Cell::new(false) };
}

fn lock<T>(mutex: &Mutex<T>) -> MutexGuard<'_, T> {
    // Printing goes on after a panic elsewhere.
    mutex
        .lock()
        .unwrap_or_else(|poisoned| poisoned.into_inner())
}

impl FmtSubscriber {
    /// A subscriber printing what `filter` (a [`Level`] or a [`Filter`])
    /// enables to `writer`, with the time, without colour and without span
    /// lines; nothing is read from the environment.
    pub fn new(filter: impl Into<Filter>, writer: impl Write + Send + 'static) -> Self {
        builder()
            .with_writer(writer)
            .with_filter(filter)
            .with_ansi(false)
            .with_span_events(SpanEvents::NONE)
            .finish()
    }

    /// Turns ANSI colours on or off.
    pub fn with_ansi(mut self, ansi: bool) -> Self {
        self.ansi = ansi;
        self
    }

    /// The filter in use.
    pub fn filter(&self) -> &Filter {
        &self.filter
    }

    fn write_line(&self, line: &str) {
        if WRITING.with(Cell::get) {
            return;
        }
        WRITING.with(|writing| writing.set(true));
        struct Reset;
        impl Drop for Reset {
            fn drop(&mut self) {
                WRITING.with(|writing| writing.set(false));
            }
        }
        let _reset = Reset;
        // A failed diagnostic write must not disturb the program.
        let mut writer = lock(&self.writer);
        let _ = writer.write_all(line.as_bytes());
        let _ = writer.flush();
    }

    /// The start of a line: time, level, thread.
    fn head(&self, level: Level) -> String {
        let mut line = String::with_capacity(128);
        if let Some(clock) = self.clock {
            self.push_styled(&mut line, "2", &time::rfc3339(clock()));
            line.push(' ');
        }
        let colour = match level {
            Level::TRACE => "35",
            Level::DEBUG => "34",
            Level::INFO => "32",
            Level::WARN => "33",
            _ => "31",
        };
        self.push_styled(&mut line, colour, &format!("{:>5}", level.as_str()));
        line.push(' ');
        if self.thread_names {
            let thread = std::thread::current();
            match thread.name() {
                Some(name) => line.push_str(name),
                None => {
                    let _ = write!(line, "{:?}", thread.id());
                }
            }
            line.push(' ');
        }
        line
    }

    /// Appends `chain: target: text` to `line`, the chain being `span` and
    /// its open ancestors, outermost first.
    fn finish_line(
        &self,
        mut line: String,
        spans: &HashMap<Id, OpenSpan>,
        span: Option<Id>,
        target: &str,
        text: &str,
    ) -> String {
        let chain = chain(spans, span);
        for (index, open) in chain.iter().rev().enumerate() {
            if index > 0 {
                line.push(':');
            }
            self.push_styled(&mut line, "1", open.name);
            let mut shown = open
                .fields
                .iter()
                .filter_map(|(name, value)| Some((name, value.as_ref()?)))
                .peekable();
            if shown.peek().is_some() {
                line.push('{');
                for (index, (name, value)) in shown.enumerate() {
                    if index > 0 {
                        line.push(' ');
                    }
                    let _ = write!(line, "{name}={value}");
                }
                line.push('}');
            }
        }
        if !chain.is_empty() {
            line.push_str(": ");
        }
        self.push_styled(&mut line, "2", target);
        line.push(':');
        if !text.is_empty() {
            line.push(' ');
            line.push_str(text);
        }
        line.push('\n');
        line
    }

    fn push_styled(&self, line: &mut String, style: &str, text: &str) {
        if self.ansi {
            let _ = write!(line, "\x1b[{style}m{text}\x1b[0m");
        } else {
            line.push_str(text);
        }
    }
}

/// `span` followed by its open ancestors, innermost first. The walk stops at
/// an id it does not know or has already passed: a parent id may come from
/// another subscriber, and may even name the span itself.
fn chain(spans: &HashMap<Id, OpenSpan>, span: Option<Id>) -> Vec<&OpenSpan> {
    let mut chain = Vec::new();
    let mut seen = HashSet::new();
    let mut next = span;
    while let Some(id) = next {
        let Some(open) = spans.get(&id) else { break };
        if !seen.insert(id) {
            break;
        }
        chain.push(open);
        next = open.parent;
    }
    chain
}

/// A value as printed: strings quoted, `Debug` and `Display` values through
/// their own formatting.
fn render(value: ValueRef<'_>) -> String {
    format!("{value:?}")
}

/// The message (the field `message`), then the other fields as
/// `name=value`, separated by spaces.
fn render_event_fields(fields: &FieldSet<'_>) -> String {
    let mut text = String::new();
    for (name, value) in fields.iter() {
        if name == "message" {
            if let Some(value) = value {
                text.push_str(&value.to_plain_string());
            }
        }
    }
    for (name, value) in fields.iter() {
        let Some(value) = value else { continue };
        if name == "message" {
            continue;
        }
        if !text.is_empty() {
            text.push(' ');
        }
        let _ = write!(text, "{name}={}", render(value));
    }
    text
}

impl Subscriber for FmtSubscriber {
    fn enabled(&self, level: Level, target: &str) -> bool {
        self.filter.enabled(level, target)
    }

    fn max_level_hint(&self) -> Level {
        // Everything off still has to answer a level; `enabled` refuses it.
        self.filter.max_level().unwrap_or(Level::ERROR)
    }

    fn new_span(&self, span: &Attributes<'_>) -> Id {
        let id = Id::from_u64(self.last_id.fetch_add(1, Ordering::Relaxed) + 1);
        // Formatting may run user code that logs: done before locking.
        let fields = span
            .fields()
            .iter()
            .map(|(name, value)| (name, value.map(render)))
            .collect();
        let head = self.span_events.new.then(|| self.head(span.level()));
        let timing = self.span_events.close.then(|| Timing {
            entered: 0,
            since: Instant::now(),
            busy: Duration::ZERO,
            idle: Duration::ZERO,
        });
        let mut spans = lock(&self.spans);
        spans.insert(
            id,
            OpenSpan {
                name: span.name(),
                target: span.target(),
                level: span.level(),
                parent: span.parent(),
                fields,
                timing,
            },
        );
        let line = head.map(|head| self.finish_line(head, &spans, Some(id), span.target(), "new"));
        drop(spans);
        if let Some(line) = line {
            self.write_line(&line);
        }
        id
    }

    fn record(&self, span: Id, fields: &FieldSet<'_>) {
        let rendered: Vec<_> = fields
            .iter()
            .map(|(name, value)| (name, value.map(render)))
            .collect();
        let mut spans = lock(&self.spans);
        let Some(open) = spans.get_mut(&span) else {
            return;
        };
        for (name, value) in rendered {
            match open.fields.iter_mut().find(|(known, _)| *known == name) {
                Some(slot) => slot.1 = value,
                None => open.fields.push((name, value)),
            }
        }
    }

    fn event(&self, event: &Event<'_>) {
        let text = render_event_fields(event.fields());
        let head = self.head(event.level());
        let spans = lock(&self.spans);
        let line = self.finish_line(head, &spans, event.parent(), event.target(), &text);
        drop(spans);
        self.write_line(&line);
    }

    fn enter(&self, span: Id) {
        if !self.span_events.close {
            return;
        }
        let now = Instant::now();
        if let Some(timing) = lock(&self.spans)
            .get_mut(&span)
            .and_then(|o| o.timing.as_mut())
        {
            timing.settle(now);
            timing.entered += 1;
        }
    }

    fn exit(&self, span: Id) {
        if !self.span_events.close {
            return;
        }
        let now = Instant::now();
        if let Some(timing) = lock(&self.spans)
            .get_mut(&span)
            .and_then(|o| o.timing.as_mut())
        {
            timing.settle(now);
            timing.entered = timing.entered.saturating_sub(1);
        }
    }

    fn close(&self, span: Id) {
        let now = Instant::now();
        // The head reads the user's clock: made before the lock is taken.
        let head = if self.span_events.close {
            let level = lock(&self.spans).get(&span).map(|open| open.level);
            level.map(|level| self.head(level))
        } else {
            None
        };
        let mut spans = lock(&self.spans);
        let line = match (head, spans.get_mut(&span)) {
            (Some(head), Some(open)) => {
                let target = open.target;
                let text = open.timing.as_mut().map_or_else(String::new, |timing| {
                    timing.settle(now);
                    format!(
                        "close time.busy={} time.idle={}",
                        time::duration(timing.busy),
                        time::duration(timing.idle)
                    )
                });
                Some(self.finish_line(head, &spans, Some(span), target, &text))
            }
            _ => None,
        };
        let removed = spans.remove(&span);
        drop(spans);
        drop(removed);
        if let Some(line) = line {
            self.write_line(&line);
        }
    }
}
