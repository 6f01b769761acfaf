//! The text subscriber itself: what it keeps of open spans, and how a line
//! is put together without holding a lock while user code runs.

use std::cell::Cell;
use std::collections::{HashMap, HashSet};
use std::fmt::Write as _;
use std::io::Write;
use std::sync::atomic::{AtomicU64, Ordering};
use std::sync::{Mutex, MutexGuard};
use std::time::{Duration, Instant, SystemTime};

use super::{builder, time, SpanEvents};
use crate::callsite::{Interest, Metadata};
use crate::event::Event;
use crate::field::{FieldSet, ValueRef};
use crate::filter::Filter;
use crate::level::{Level, LevelFilter};
use crate::registry::{Context, Layer};
use crate::span::{Attributes, Id};
use crate::subscriber::Subscriber;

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
    pub(super) fn from_parts(
        filter: Filter,
        ansi: bool,
        clock: Option<fn() -> SystemTime>,
        thread_names: bool,
        span_events: SpanEvents,
        writer: Box<dyn Write + Send>,
    ) -> Self {
        FmtSubscriber {
            filter,
            ansi,
            clock,
            thread_names,
            span_events,
            writer: Mutex::new(writer),
            spans: Mutex::default(),
            last_id: AtomicU64::new(0),
        }
    }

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

    /// Settles a span's busy and idle time at this instant, then changes how
    /// many times it is entered; nothing when close lines are off.
    fn update_timing(&self, span: Id, change: impl FnOnce(&mut usize)) {
        if !self.span_events.close {
            return;
        }
        let now = Instant::now();
        if let Some(timing) = lock(&self.spans)
            .get_mut(&span)
            .and_then(|o| o.timing.as_mut())
        {
            timing.settle(now);
            change(&mut timing.entered);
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
        self.open_span(id, span);
        id
    }

    fn record(&self, span: Id, fields: &FieldSet<'_>) {
        self.record_fields(span, fields);
    }

    fn event(&self, event: &Event<'_>) {
        self.write_event(event);
    }

    fn enter(&self, span: Id) {
        self.update_timing(span, |entered| *entered += 1);
    }

    fn exit(&self, span: Id) {
        self.update_timing(span, |entered| *entered = entered.saturating_sub(1));
    }

    fn close(&self, span: Id) {
        self.close_span(span);
    }
}

// On a registry, the subscriber is a layer keyed by the registry's ids.
impl Layer for FmtSubscriber {
    fn enabled(&self, meta: &Metadata<'_>, _ctx: Context<'_>) -> bool {
        self.filter.enabled(meta.level(), meta.target())
    }

    fn register_callsite(&self, meta: &Metadata<'_>) -> Interest {
        Interest::from_enabled(self.filter.enabled(meta.level(), meta.target()))
    }

    fn max_level_hint(&self) -> Option<LevelFilter> {
        Some(self.filter.max_level().into())
    }

    fn on_new_span(&self, attrs: &Attributes<'_>, id: &Id, _ctx: Context<'_>) {
        self.open_span(*id, attrs);
    }

    fn on_record(&self, id: &Id, values: &FieldSet<'_>, _ctx: Context<'_>) {
        self.record_fields(*id, values);
    }

    fn on_event(&self, event: &Event<'_>, _ctx: Context<'_>) {
        self.write_event(event);
    }

    fn on_enter(&self, id: &Id, _ctx: Context<'_>) {
        self.update_timing(*id, |entered| *entered += 1);
    }

    fn on_exit(&self, id: &Id, _ctx: Context<'_>) {
        self.update_timing(*id, |entered| *entered = entered.saturating_sub(1));
    }

    fn on_close(&self, id: Id, _ctx: Context<'_>) {
        self.close_span(id);
    }
}

impl FmtSubscriber {
    fn open_span(&self, id: Id, span: &Attributes<'_>) {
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
    }

    fn record_fields(&self, span: Id, fields: &FieldSet<'_>) {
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

    fn write_event(&self, event: &Event<'_>) {
        let text = render_event_fields(event.fields());
        let head = self.head(event.level());
        let spans = lock(&self.spans);
        let line = self.finish_line(head, &spans, event.parent(), event.target(), &text);
        drop(spans);
        self.write_line(&line);
    }

    fn close_span(&self, span: Id) {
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
