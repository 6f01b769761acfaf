//! A subscriber that prints one line per event and per span opening and
//! closing, such as `INFO outer{a=1}:inner{b="x"}: my_crate: return=5`.

use std::collections::HashMap;
use std::fmt::Write as _;
use std::io::{self, IsTerminal, Write};
use std::sync::{Mutex, MutexGuard};

use crate::dispatch::{self, SetGlobalDefaultError};
use crate::event::Event;
use crate::field::{FieldSet, ValueRef};
use crate::level::Level;
use crate::span::{Attributes, Id};
use crate::subscriber::Subscriber;

/// The environment variable that sets the maximum level of [`init`].
pub const FILTER_VARIABLE: &str = "KESTRIN_LOG";

/// Installs a [`FmtSubscriber`] writing to stderr as the global default,
/// filtered by `KESTRIN_LOG` and coloured only when stderr is a terminal.
///
/// # Panics
/// When a global default subscriber is already set.
pub fn init() {
    try_init().expect("kestrin::fmt::init");
}

/// Like [`init`], returning an error when a global default is already set.
pub fn try_init() -> Result<(), SetGlobalDefaultError> {
    let filter = std::env::var(FILTER_VARIABLE).ok();
    let subscriber = FmtSubscriber::new(max_level_from(filter.as_deref()), io::stderr())
        .with_ansi(io::stderr().is_terminal());
    dispatch::set_global_default(subscriber)
}

/// The maximum level that a `KESTRIN_LOG` value asks for: `trace`, `debug`,
/// `info`, `warn` or `error` in any case; `INFO` when unset or unknown.
pub fn max_level_from(value: Option<&str>) -> Level {
    value
        .and_then(|text| text.parse().ok())
        .unwrap_or(Level::INFO)
}

/// Prints spans and events as text lines to a writer.
pub struct FmtSubscriber {
    max_level: Level,
    ansi: bool,
    writer: Mutex<Box<dyn Write + Send>>,
    spans: Mutex<Spans>,
}

#[derive(Default)]
struct Spans {
    open: HashMap<Id, OpenSpan>,
    last_id: u64,
}

struct OpenSpan {
    name: &'static str,
    target: &'static str,
    level: Level,
    parent: Option<Id>,
    // Rendered `name=value` pairs; fields without a value are left out until
    // one is recorded.
    fields: Vec<(&'static str, Option<String>)>,
}

fn lock<T>(mutex: &Mutex<T>) -> MutexGuard<'_, T> {
    // Printing goes on after a panic elsewhere.
    mutex
        .lock()
        .unwrap_or_else(|poisoned| poisoned.into_inner())
}

impl FmtSubscriber {
    /// A subscriber printing levels enabled by `max_level` to `writer`,
    /// without colour.
    pub fn new(max_level: Level, writer: impl Write + Send + 'static) -> Self {
        FmtSubscriber {
            max_level,
            ansi: false,
            writer: Mutex::new(Box::new(writer)),
            spans: Mutex::default(),
        }
    }

    /// Turns ANSI colours on or off.
    pub fn with_ansi(mut self, ansi: bool) -> Self {
        self.ansi = ansi;
        self
    }

    fn write_line(&self, line: &str) {
        // A failed diagnostic write must not disturb the program.
        let mut writer = lock(&self.writer);
        let _ = writeln!(writer, "{line}");
        let _ = writer.flush();
    }

    /// `LEVEL chain: target: text`, the chain being `span` and its ancestors.
    fn line(
        &self,
        spans: &Spans,
        level: Level,
        span: Option<Id>,
        target: &str,
        text: &str,
    ) -> String {
        let mut line = String::new();
        self.push_level(&mut line, level);
        line.push(' ');
        let chain = chain(spans, span);
        for (index, open) in chain.iter().rev().enumerate() {
            if index > 0 {
                line.push(':');
            }
            self.push_styled(&mut line, "1", open.name);
            let shown: Vec<_> = open
                .fields
                .iter()
                .filter_map(|(name, value)| value.as_ref().map(|value| (name, value)))
                .collect();
            if !shown.is_empty() {
                line.push('{');
                for (index, (name, value)) in shown.into_iter().enumerate() {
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
        line.push_str(": ");
        line.push_str(text);
        line
    }

    fn push_level(&self, line: &mut String, level: Level) {
        let colour = match level {
            Level::TRACE => "35",
            Level::DEBUG => "34",
            Level::INFO => "32",
            Level::WARN => "33",
            _ => "31",
        };
        self.push_styled(line, colour, level.as_str());
    }

    fn push_styled(&self, line: &mut String, style: &str, text: &str) {
        if self.ansi {
            let _ = write!(line, "\x1b[{style}m{text}\x1b[0m");
        } else {
            line.push_str(text);
        }
    }
}

/// `span` followed by its ancestors that are still open, innermost first,
/// up to an unknown or repeated id (a parent id from another subscriber may
/// name a span of this one, even the span itself).
fn chain(spans: &Spans, span: Option<Id>) -> Vec<&OpenSpan> {
    let mut chain: Vec<&OpenSpan> = Vec::new();
    let mut next = span;
    while let Some(open) = next.and_then(|id| spans.open.get(&id)) {
        if chain.iter().any(|seen| std::ptr::eq(*seen, open)) {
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

/// Event fields as `name=value` separated by spaces; a field named `message`
/// prints its value alone.
fn render_event_fields(fields: &FieldSet<'_>) -> String {
    let mut text = String::new();
    for (name, value) in fields.iter() {
        let Some(value) = value else { continue };
        if !text.is_empty() {
            text.push(' ');
        }
        if name == "message" {
            text.push_str(&value.to_plain_string());
        } else {
            let _ = write!(text, "{name}={}", render(value));
        }
    }
    text
}

impl Subscriber for FmtSubscriber {
    fn enabled(&self, level: Level, _target: &str) -> bool {
        level.is_enabled_by(self.max_level)
    }

    fn max_level_hint(&self) -> Level {
        self.max_level
    }

    fn new_span(&self, span: &Attributes<'_>) -> Id {
        // Values are rendered before locking: their `Debug` may log.
        let fields = span
            .fields()
            .iter()
            .map(|(name, value)| (name, value.map(render)))
            .collect();
        let mut spans = lock(&self.spans);
        spans.last_id += 1;
        let id = Id::from_u64(spans.last_id);
        spans.open.insert(
            id,
            OpenSpan {
                name: span.name(),
                target: span.target(),
                level: span.level(),
                parent: span.parent(),
                fields,
            },
        );
        let line = self.line(&spans, span.level(), Some(id), span.target(), "new");
        drop(spans);
        self.write_line(&line);
        id
    }

    fn record(&self, span: Id, fields: &FieldSet<'_>) {
        let rendered: Vec<_> = fields
            .iter()
            .map(|(name, value)| (name, value.map(render)))
            .collect();
        let mut spans = lock(&self.spans);
        let Some(open) = spans.open.get_mut(&span) else {
            return;
        };
        for (name, rendered) in rendered {
            match open.fields.iter_mut().find(|(known, _)| *known == name) {
                Some(slot) => slot.1 = rendered,
                None => open.fields.push((name, rendered)),
            }
        }
    }

    fn follows_from(&self, _span: Id, _cause: Id) {}

    fn event(&self, event: &Event<'_>) {
        let text = render_event_fields(event.fields());
        let spans = lock(&self.spans);
        let line = self.line(&spans, event.level(), event.parent(), event.target(), &text);
        drop(spans);
        self.write_line(&line);
    }

    fn enter(&self, _span: Id) {}

    fn exit(&self, _span: Id) {}

    fn close(&self, span: Id) {
        let mut spans = lock(&self.spans);
        let Some((level, target)) = spans.open.get(&span).map(|open| (open.level, open.target))
        else {
            return;
        };
        let line = self.line(&spans, level, Some(span), target, "close");
        spans.open.remove(&span);
        drop(spans);
        self.write_line(&line);
    }
}
