//! The text subscriber itself: what it keeps of open spans, and how a line
//! is put together without holding a lock while user code runs.

use std::cell::Cell;
use std::collections::{HashMap, HashSet};
use std::panic::{catch_unwind, AssertUnwindSafe};
use std::sync::atomic::{AtomicU64, Ordering};
use std::sync::{Mutex, MutexGuard};
use std::time::{Duration, Instant, SystemTime};

use super::dropped::{count_reentrant, count_write_failed};
use super::format::{format, Options, Record, SpanView};
use super::value::FieldValue;
use super::writer::{IntoLineSink, LineSink};
use super::{builder, time, SpanEvents};
use crate::event::Event;
use crate::field::FieldSet;
use crate::filter::{EnvFilter, ReloadFilter};
use crate::level::Level;
use crate::span::{Attributes, Id};
use crate::subscriber::Subscriber;

/// Prints spans and events as lines to a writer, in one of the
/// [`Format`]s.
pub struct FmtSubscriber {
    filter: FmtFilter,
    options: Options,
    clock: Option<fn() -> SystemTime>,
    span_events: SpanEvents,
    sink: Box<dyn LineSink>,
    // Only ever locked around map operations and the joining of text that
    // is already formatted: no user code runs under it.
    spans: Mutex<HashMap<Id, OpenSpan>>,
    last_id: AtomicU64,
}

/// The filter of a [`FmtSubscriber`]: a level, an [`EnvFilter`] or a
/// [`ReloadFilter`] (converted from any of them).
pub struct FmtFilter(FilterKind);

enum FilterKind {
    Fixed(EnvFilter),
    Reload(ReloadFilter),
}

impl From<EnvFilter> for FmtFilter {
    fn from(filter: EnvFilter) -> Self {
        FmtFilter(FilterKind::Fixed(filter))
    }
}

impl From<Level> for FmtFilter {
    fn from(level: Level) -> Self {
        FmtFilter(FilterKind::Fixed(EnvFilter::new(level)))
    }
}

impl From<ReloadFilter> for FmtFilter {
    fn from(filter: ReloadFilter) -> Self {
        FmtFilter(FilterKind::Reload(filter))
    }
}

impl FmtFilter {
    fn with<R>(&self, f: impl FnOnce(&EnvFilter) -> R) -> R {
        match &self.0 {
            FilterKind::Fixed(filter) => f(filter),
            FilterKind::Reload(filter) => f(&filter.current()),
        }
    }
}

struct OpenSpan {
    name: &'static str,
    target: &'static str,
    level: Level,
    parent: Option<Id>,
    // Fields without a value are kept as `None` until one is recorded.
    fields: Vec<(&'static str, Option<FieldValue>)>,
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

/// Hands `line` to `sink`, unless this thread is already inside a write;
/// a line that is not written is counted.
pub(crate) fn write_line(sink: &dyn LineSink, line: &str) {
    if WRITING.with(Cell::get) {
        count_reentrant();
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
    // A writer that panics loses its line, not the program's call.
    let written = catch_unwind(AssertUnwindSafe(|| sink.write_line(line.as_bytes())));
    if !matches!(written, Ok(Ok(()))) {
        count_write_failed();
    }
}

/// The fields of a span or an event, taken from user code.
pub(crate) fn own_fields(fields: &FieldSet<'_>) -> Vec<(&'static str, Option<FieldValue>)> {
    fields
        .iter()
        .map(|(name, value)| (name, value.map(FieldValue::of)))
        .collect()
}

/// The message (the field `message`) apart from the other fields.
pub(crate) fn split_message(
    fields: Vec<(&'static str, Option<FieldValue>)>,
) -> (Option<FieldValue>, Vec<(&'static str, FieldValue)>) {
    let mut message = None;
    let mut rest = Vec::with_capacity(fields.len());
    for (name, value) in fields {
        let Some(value) = value else { continue };
        if name == "message" && message.is_none() {
            message = Some(value);
        } else {
            rest.push((name, value));
        }
    }
    (message, rest)
}

impl FmtSubscriber {
    pub(super) fn from_parts(
        filter: FmtFilter,
        options: Options,
        clock: Option<fn() -> SystemTime>,
        span_events: SpanEvents,
        sink: Box<dyn LineSink>,
    ) -> Self {
        FmtSubscriber {
            filter,
            options,
            clock,
            span_events,
            sink,
            spans: Mutex::default(),
            last_id: AtomicU64::new(0),
        }
    }

    /// A subscriber printing what `filter` (a [`Level`] or an [`EnvFilter`])
    /// enables to `writer`, with the time, without colour and without span
    /// lines; nothing is read from the environment.
    pub fn new<M>(filter: impl Into<FmtFilter>, writer: impl IntoLineSink<M>) -> Self {
        builder()
            .with_writer(writer)
            .with_filter(filter)
            .with_ansi(false)
            .with_span_events(SpanEvents::NONE)
            .finish()
    }

    /// Turns ANSI colours on or off.
    pub fn with_ansi(mut self, ansi: bool) -> Self {
        self.options.ansi = ansi;
        self
    }

    /// A copy of the filter in use.
    pub fn filter(&self) -> EnvFilter {
        self.filter.with(EnvFilter::clone)
    }

    /// Formats a record in the chain of `span` and its open ancestors.
    fn line(
        &self,
        spans: &HashMap<Id, OpenSpan>,
        span: Option<Id>,
        level: Level,
        target: &str,
        message: Option<&FieldValue>,
        fields: &[(&str, FieldValue)],
        time: Option<SystemTime>,
    ) -> String {
        let chain = chain(spans, span);
        let views: Vec<SpanView<'_>> = chain
            .iter()
            .rev()
            .map(|open| SpanView {
                name: open.name,
                fields: &open.fields,
            })
            .collect();
        format(
            &self.options,
            &Record {
                time,
                level,
                target,
                file: None,
                line: None,
                message,
                fields,
                spans: &views,
            },
        )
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

    /// The spans of `spans` from `span` to the root, as a filter sees them.
    fn scope_enabled(&self, filter: &EnvFilter, level: Level, target: &str) -> bool {
        let current = crate::span::Span::current().id();
        let spans = lock(&self.spans);
        let chain = chain(&spans, current);
        filter.enabled_in(level, target, None, chain.iter().map(|open| Scoped(open)))
    }
}

struct Scoped<'a>(&'a OpenSpan);

impl crate::filter::ScopeSpan for Scoped<'_> {
    fn name(&self) -> &str {
        self.0.name
    }
    fn target(&self) -> &str {
        self.0.target
    }
    fn field_matches(&self, name: &str, expected: Option<&str>) -> bool {
        self.0.fields.iter().any(|(field, value)| {
            *field == name
                && value
                    .as_ref()
                    .is_some_and(|v| expected.map_or(true, |e| v.plain() == e))
        })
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

impl Subscriber for FmtSubscriber {
    fn enabled(&self, level: Level, target: &str) -> bool {
        self.filter.with(|filter| {
            if filter.has_span_entries() {
                self.scope_enabled(filter, level, target)
            } else {
                filter.enabled(level, target)
            }
        })
    }

    fn max_level_hint(&self) -> Level {
        match &self.filter.0 {
            // A reload may enable any level.
            FilterKind::Reload(_) => Level::TRACE,
            // Everything off still has to answer a level; `enabled` refuses it.
            FilterKind::Fixed(filter) => filter.max_level().unwrap_or(Level::ERROR),
        }
    }

    fn new_span(&self, span: &Attributes<'_>) -> Id {
        let id = Id::from_u64(self.last_id.fetch_add(1, Ordering::Relaxed) + 1);
        // Formatting may run user code that logs: done before locking.
        let fields = own_fields(span.fields());
        let time = self.clock.map(|clock| clock());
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
        let line = self.span_events.new.then(|| {
            let message = FieldValue::Text("new".to_owned());
            self.line(&spans, Some(id), span.level(), span.target(), Some(&message), &[], time)
        });
        drop(spans);
        if let Some(line) = line {
            write_line(&*self.sink, &line);
        }
        id
    }

    fn record(&self, span: Id, fields: &FieldSet<'_>) {
        let recorded = own_fields(fields);
        let mut spans = lock(&self.spans);
        let Some(open) = spans.get_mut(&span) else {
            return;
        };
        for (name, value) in recorded {
            match open.fields.iter_mut().find(|(known, _)| *known == name) {
                Some(slot) => slot.1 = value,
                None => open.fields.push((name, value)),
            }
        }
    }

    fn event(&self, event: &Event<'_>) {
        let (message, fields) = split_message(own_fields(event.fields()));
        let time = self.clock.map(|clock| clock());
        let spans = lock(&self.spans);
        let line = self.line(
            &spans,
            event.parent(),
            event.level(),
            event.target(),
            message.as_ref(),
            &fields,
            time,
        );
        drop(spans);
        write_line(&*self.sink, &line);
    }

    fn enter(&self, span: Id) {
        self.update_timing(span, |entered| *entered += 1);
    }

    fn exit(&self, span: Id) {
        self.update_timing(span, |entered| *entered = entered.saturating_sub(1));
    }

    fn close(&self, span: Id) {
        let now = Instant::now();
        // The user's clock is read before the lock is taken.
        let time = if self.span_events.close {
            self.clock.map(|clock| clock())
        } else {
            None
        };
        let mut spans = lock(&self.spans);
        let line = match spans.get_mut(&span) {
            Some(open) if self.span_events.close => {
                let (target, level) = (open.target, open.level);
                let fields = open.timing.as_mut().map_or_else(Vec::new, |timing| {
                    timing.settle(now);
                    vec![
                        ("time.busy", FieldValue::Text(time::duration(timing.busy))),
                        ("time.idle", FieldValue::Text(time::duration(timing.idle))),
                    ]
                });
                let message = FieldValue::Text("close".to_owned());
                Some(self.line(&spans, Some(span), level, target, Some(&message), &fields, time))
            }
            _ => None,
        };
        let removed = spans.remove(&span);
        drop(spans);
        drop(removed);
        if let Some(line) = line {
            write_line(&*self.sink, &line);
        }
    }
}
