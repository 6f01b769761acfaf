//! The formatting layer: what it keeps of each span in the registry's
//! extensions, and how a record becomes a line without holding a lock
//! while user code runs.

use std::cell::Cell;
use std::io::{self, IsTerminal};
use std::panic::{catch_unwind, AssertUnwindSafe};
use std::time::{Duration, Instant, SystemTime};

use super::dropped::{count_reentrant, count_write_failed};
use super::format::{format, Format, Options, Record, SpanView};
use super::value::FieldValue;
use super::writer::{IntoLineSink, LineSink, TestWriter};
use super::{colour_by_default, time, SpanEvents};
use crate::event::Event;
use crate::field::FieldSet;
use crate::registry::{Context, Layer, SpanRef};
use crate::span::{Attributes, Id};

/// A [`Layer`] that writes spans and events as lines, in one of the
/// [`Format`]s; made by [`layer`](super::layer). It sees what its filter
/// (given with [`Layer::with_filter`]) enables.
///
/// ```
/// use kestrin::registry::Layer;
/// use kestrin::Level;
///
/// let subscriber = kestrin::registry()
///     .with(kestrin::fmt::layer().json().with_writer(std::io::stdout).with_filter(Level::INFO));
/// kestrin::dispatch::with_default(subscriber, || kestrin::info!(answer = 42, "as JSON"));
/// ```
pub struct FmtLayer {
    pub(super) options: Options,
    // An explicit colour choice; otherwise colour when writing to a
    // terminal stderr and `NO_COLOR` does not forbid it.
    ansi: Option<bool>,
    stderr_colour: bool,
    to_stderr: bool,
    pub(super) clock: Option<fn() -> SystemTime>,
    time: bool,
    clock_fn: fn() -> SystemTime,
    span_events: Option<SpanEvents>,
    resolved_span_events: SpanEvents,
    sink: Box<dyn LineSink>,
}

/// The recorded fields of a span, in the registry's extensions of the span.
struct SpanFields(Vec<(&'static str, Option<FieldValue>)>);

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
    // the writer itself would need the writer again.
    static WRITING: Cell<bool> = const { Cell::new(false) };
}

/// Runs `write` marked as writing on this thread, so that lines the
/// writer's own logging makes meanwhile are dropped (and counted) instead
/// of coming back to the writer; a writer that fails or panics loses its
/// line (counted), not the caller.
pub(crate) fn writing(write: impl FnOnce() -> io::Result<()>) {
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
    let written = catch_unwind(AssertUnwindSafe(write));
    if !matches!(written, Ok(Ok(()))) {
        count_write_failed();
    }
}

/// Hands `line` to `sink`, as [`writing`] says.
fn write_line(sink: &dyn LineSink, line: &str) {
    writing(|| sink.write_line(line.as_bytes()));
}

/// The fields of a span or an event, taken from user code.
fn own_fields(fields: &FieldSet<'_>) -> Vec<(&'static str, Option<FieldValue>)> {
    fields
        .iter()
        .map(|(name, value)| (name, value.map(FieldValue::of)))
        .collect()
}

/// The message (the field `message`) apart from the other fields.
fn split_message(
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

/// A span of the chain, copied out of the registry.
struct Link {
    name: &'static str,
    fields: Vec<(&'static str, Option<FieldValue>)>,
}

/// `span` and its ancestors this layer saw, outermost first.
fn chain(span: Option<&SpanRef<'_>>) -> Vec<Link> {
    let Some(span) = span else {
        return Vec::new();
    };
    let mut links: Vec<Link> = span
        .scope()
        .map(|span| Link {
            name: span.name(),
            fields: span
                .extensions()
                .get::<SpanFields>()
                .map(|f| f.0.clone())
                .unwrap_or_default(),
        })
        .collect();
    links.reverse();
    links
}

macro_rules! switch {
    ($(#[$doc:meta])* $name:ident, $field:ident) => {
        $(#[$doc])*
        pub fn $name(mut self, on: bool) -> Self {
            self.options.$field = on;
            self
        }
    };
}

impl FmtLayer {
    /// The defaults of [`layer`](super::layer).
    pub(super) fn new() -> FmtLayer {
        let mut layer = FmtLayer {
            options: Options {
                format: Format::Full,
                ansi: false,
                level: true,
                target: true,
                file: false,
                line_number: false,
                thread_names: false,
                thread_ids: false,
            },
            ansi: None,
            stderr_colour: colour_by_default(io::stderr().is_terminal()),
            to_stderr: true,
            clock: Some(SystemTime::now),
            time: true,
            clock_fn: SystemTime::now,
            span_events: None,
            resolved_span_events: SpanEvents::NONE,
            sink: io::stderr.into_line_sink(),
        };
        layer.resolve();
        layer
    }

    /// Settles what the choices so far give.
    fn resolve(&mut self) {
        self.options.ansi = self.options.format != Format::Json
            && self
                .ansi
                .unwrap_or(self.to_stderr && self.stderr_colour);
        self.clock = self.time.then_some(self.clock_fn);
    }

    /// The span lines, read from `KESTRIN_SPAN_EVENTS` once unless chosen.
    pub(super) fn settle_span_events(&mut self) {
        self.resolved_span_events = self.span_events.unwrap_or_else(SpanEvents::from_env);
    }

    /// Writes lines to `writer` instead of stderr: a writer value
    /// (`std::io::stdout()`, a `File`), a function or closure that makes
    /// one for each line (`std::io::stderr`, `move || stdout.lock()`; what
    /// it returns cannot borrow from the closure, so a shared `File` goes as
    /// a value, which is locked for each line), a
    /// [`TestWriter`], a [`NonBlocking`](super::NonBlocking) writer or a
    /// [`RollingFile`](super::RollingFile). Each line is written with one
    /// `write_all`, then flushed. Colour is then off unless
    /// [`with_ansi`](FmtLayer::with_ansi) turns it on.
    pub fn with_writer<M>(mut self, writer: impl IntoLineSink<M>) -> Self {
        self.sink = writer.into_line_sink();
        self.to_stderr = false;
        self.resolve();
        self
    }

    /// Writes through [`TestWriter`], so that the test harness captures the
    /// lines with the test's output.
    pub fn with_test_writer(self) -> Self {
        self.with_writer(TestWriter)
    }

    /// Lays records out in `format` ([`Format::Full`] by default).
    pub fn with_format(mut self, format: Format) -> Self {
        self.options.format = format;
        self.resolve();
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
        self.resolve();
        self
    }

    /// Starts each record with the time (on by default).
    pub fn with_time(mut self, time: bool) -> Self {
        self.time = time;
        self.resolve();
        self
    }

    /// Takes the time of each record from `clock` instead of the system
    /// clock.
    pub fn with_clock(mut self, clock: fn() -> SystemTime) -> Self {
        self.clock_fn = clock;
        self.resolve();
        self
    }

    switch!(
        /// Shows the level (on by default).
        with_level, level
    );
    switch!(
        /// Shows the target (on by default).
        with_target, target
    );
    switch!(
        /// Shows the source file of the call site (off by default); for
        /// `#[instrument]` spans, the file of the function.
        with_file, file
    );
    switch!(
        /// Shows the line of the call site (off by default).
        with_line_number, line_number
    );
    switch!(
        /// Shows the name of the thread (or its id, when unnamed and ids
        /// are not shown) after the level (off by default).
        with_thread_names, thread_names
    );
    switch!(
        /// Shows the id of the thread, `ThreadId(N)` (off by default).
        with_thread_ids, thread_ids
    );

    /// Prints these span lifecycle lines instead of those that
    /// `KESTRIN_SPAN_EVENTS` asks for.
    pub fn with_span_events(mut self, span_events: SpanEvents) -> Self {
        self.span_events = Some(span_events);
        self.resolved_span_events = span_events;
        self
    }

    fn write(
        &self,
        meta: (crate::level::Level, &str, Option<&str>, Option<u32>),
        time: Option<SystemTime>,
        message: Option<&FieldValue>,
        fields: &[(&str, FieldValue)],
        links: &[Link],
    ) {
        let views: Vec<SpanView<'_>> = links
            .iter()
            .map(|link| SpanView {
                name: link.name,
                fields: &link.fields,
            })
            .collect();
        let (level, target, file, line) = meta;
        let text = format(
            &self.options,
            &Record {
                time,
                level,
                target,
                file,
                line,
                message,
                fields,
                spans: &views,
            },
        );
        write_line(&*self.sink, &text);
    }

    /// A `new` or `close` line of `span`.
    fn span_line(&self, span: &SpanRef<'_>, time: Option<SystemTime>, what: &str, fields: &[(&str, FieldValue)]) {
        let meta = span.metadata();
        let links = chain(Some(span));
        let message = FieldValue::Text(what.to_owned());
        self.write(
            (meta.level(), meta.target(), meta.file(), meta.line()),
            time,
            Some(&message),
            fields,
            &links,
        );
    }

    fn update_timing(&self, id: &Id, ctx: &Context<'_>, change: impl FnOnce(&mut usize)) {
        if !self.resolved_span_events.close {
            return;
        }
        let now = Instant::now();
        if let Some(span) = ctx.span(id) {
            if let Some(timing) = span.extensions_mut().get_mut::<Timing>() {
                timing.settle(now);
                change(&mut timing.entered);
            }
        }
    }
}

impl Layer for FmtLayer {
    fn on_new_span(&self, attrs: &Attributes<'_>, id: &Id, ctx: Context<'_>) {
        // Formatting runs user code, which may log: done before any lock.
        let fields = own_fields(attrs.fields());
        let time = self.clock.map(|clock| clock());
        let Some(span) = ctx.span(id) else { return };
        {
            let mut extensions = span.extensions_mut();
            extensions.insert(SpanFields(fields));
            if self.resolved_span_events.close {
                extensions.insert(Timing {
                    entered: 0,
                    since: Instant::now(),
                    busy: Duration::ZERO,
                    idle: Duration::ZERO,
                });
            }
        }
        if self.resolved_span_events.new {
            self.span_line(&span, time, "new", &[]);
        }
    }

    fn on_record(&self, id: &Id, values: &FieldSet<'_>, ctx: Context<'_>) {
        let recorded = own_fields(values);
        let Some(span) = ctx.span(id) else { return };
        let mut extensions = span.extensions_mut();
        let Some(SpanFields(fields)) = extensions.get_mut::<SpanFields>() else {
            return;
        };
        for (name, value) in recorded {
            match fields.iter_mut().find(|(known, _)| *known == name) {
                Some(slot) => slot.1 = value,
                None => fields.push((name, value)),
            }
        }
    }

    fn on_event(&self, event: &Event<'_>, ctx: Context<'_>) {
        let (message, fields) = split_message(own_fields(event.fields()));
        let time = self.clock.map(|clock| clock());
        // A parent this layer did not see (its filter refused it): the
        // chain starts at the parent's nearest ancestor it saw, also for an
        // explicit `parent:` that is not the current span. A parent that is
        // no open span of this registry (closed, or an id from elsewhere):
        // at the innermost span it saw on this thread.
        let parent = event.parent().and_then(|parent| match ctx.span_or_seen_ancestor(&parent) {
            Some(seen) => seen,
            None => ctx.current_span(),
        });
        let links = chain(parent.as_ref());
        let meta = event.metadata();
        self.write(
            (meta.level(), meta.target(), meta.file(), meta.line()),
            time,
            message.as_ref(),
            &fields,
            &links,
        );
    }

    fn on_enter(&self, id: &Id, ctx: Context<'_>) {
        self.update_timing(id, &ctx, |entered| *entered += 1);
    }

    fn on_exit(&self, id: &Id, ctx: Context<'_>) {
        self.update_timing(id, &ctx, |entered| *entered = entered.saturating_sub(1));
    }

    fn on_close(&self, id: Id, ctx: Context<'_>) {
        if !self.resolved_span_events.close {
            return;
        }
        let now = Instant::now();
        // The user's clock is read before any lock is taken.
        let time = self.clock.map(|clock| clock());
        let Some(span) = ctx.span(&id) else { return };
        let settled = span.extensions_mut().get_mut::<Timing>().map(|timing| {
            timing.settle(now);
            (timing.busy, timing.idle)
        });
        let fields = settled.map_or_else(Vec::new, |(busy, idle)| {
            vec![
                ("time.busy", FieldValue::Text(time::duration(busy))),
                ("time.idle", FieldValue::Text(time::duration(idle))),
            ]
        });
        self.span_line(&span, time, "close", &fields);
    }
}
