//! The line formats: one function from a record (an event, or a span's
//! `new`/`close` line) and the chain of spans it happened in to the text
//! written, newline included.

use std::fmt::Write as _;
use std::str::FromStr;
use std::time::SystemTime;

use super::escape::push_escaped;
use super::time;
use super::value::{push_json_string, FieldValue};
use crate::level::Level;

/// How each record is laid out.
#[derive(Debug, Clone, Copy, PartialEq, Eq, Default)]
pub enum Format {
    /// One line: time, level, the span chain with the spans' fields, the
    /// target, the message and the fields.
    ///
    /// ```text
    /// 2026-05-04T09:30:12.084511Z  INFO ship{order=7}:total{discount=2}: shop: priced sum=27
    /// ```
    #[default]
    Full,
    /// One line: the span names only, their fields after the event's own.
    ///
    /// ```text
    /// 2026-05-04T09:30:12.084511Z  INFO ship:total: shop: priced sum=27 order=7 discount=2
    /// ```
    Compact,
    /// Several lines per record: the head, then one indented line per
    /// field, for the location, the thread and each span (innermost first).
    ///
    /// ```text
    /// 2026-05-04T09:30:12.084511Z  INFO shop: priced
    ///     sum: 27
    ///     in total with discount: 2
    ///     in ship with order: 7
    /// ```
    Pretty,
    /// One JSON object per line: `time`, `level`, `target`, `file`,
    /// `line`, `thread.name`, `thread.id` (as switched on), `message`,
    /// `fields` (an object) and `spans` (outermost first, each an object
    /// with `name` and `fields`).
    ///
    /// ```text
    /// {"time":"2026-05-04T09:30:12.084511Z","level":"INFO","target":"shop","message":"priced","fields":{"sum":27},"spans":[{"name":"ship","fields":{"order":7}},{"name":"total","fields":{"discount":2}}]}
    /// ```
    Json,
}

/// The error of parsing a [`Format`] name.
#[derive(Debug, Clone, PartialEq, Eq)]
pub struct ParseFormatError(String);

impl std::fmt::Display for ParseFormatError {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        write!(
            f,
            "unknown format `{}`, expected `full`, `compact`, `pretty` or `json`",
            self.0
        )
    }
}

impl std::error::Error for ParseFormatError {}

impl FromStr for Format {
    type Err = ParseFormatError;

    /// `full`, `compact`, `pretty` or `json`, in any case.
    fn from_str(text: &str) -> Result<Self, Self::Err> {
        match text.trim().to_ascii_lowercase().as_str() {
            "full" => Ok(Format::Full),
            "compact" => Ok(Format::Compact),
            "pretty" => Ok(Format::Pretty),
            "json" => Ok(Format::Json),
            _ => Err(ParseFormatError(text.to_owned())),
        }
    }
}

/// What a line shows besides the message and fields.
#[derive(Debug, Clone, Copy)]
pub(crate) struct Options {
    pub(crate) format: Format,
    pub(crate) ansi: bool,
    pub(crate) level: bool,
    pub(crate) target: bool,
    pub(crate) file: bool,
    pub(crate) line_number: bool,
    pub(crate) thread_names: bool,
    pub(crate) thread_ids: bool,
}

/// A span of the chain a record happened in.
pub(crate) struct SpanView<'a> {
    pub(crate) name: &'a str,
    /// Fields without a value are left out.
    pub(crate) fields: &'a [(&'a str, Option<FieldValue>)],
}

/// One record to write.
pub(crate) struct Record<'a> {
    pub(crate) time: Option<SystemTime>,
    pub(crate) level: Level,
    pub(crate) target: &'a str,
    pub(crate) file: Option<&'a str>,
    pub(crate) line: Option<u32>,
    pub(crate) message: Option<&'a FieldValue>,
    pub(crate) fields: &'a [(&'a str, FieldValue)],
    /// Outermost first.
    pub(crate) spans: &'a [SpanView<'a>],
}

/// `record` as `options` lay it out, ending in a newline.
pub(crate) fn format(options: &Options, record: &Record<'_>) -> String {
    let mut out = String::with_capacity(128);
    match options.format {
        Format::Full | Format::Compact => one_line(&mut out, options, record),
        Format::Pretty => pretty(&mut out, options, record),
        Format::Json => json(&mut out, options, record),
    }
    out.push('\n');
    out
}

fn styled(out: &mut String, ansi: bool, style: &str, text: &str) {
    if ansi {
        let _ = write!(out, "\x1b[{style}m{text}\x1b[0m");
    } else {
        out.push_str(text);
    }
}

/// The thread as the switches show it: its name (its id when unnamed, if
/// ids are not shown anyway), its id.
fn thread_text(options: &Options) -> Option<String> {
    if !options.thread_names && !options.thread_ids {
        return None;
    }
    let thread = std::thread::current();
    let mut text = String::new();
    if options.thread_names {
        match thread.name() {
            Some(name) => push_escaped(&mut text, name),
            None if !options.thread_ids => {
                let _ = write!(text, "{:?}", thread.id());
            }
            None => {}
        }
    }
    if options.thread_ids {
        if !text.is_empty() {
            text.push(' ');
        }
        let _ = write!(text, "{:?}", thread.id());
    }
    Some(text)
}

/// `file:line`, as far as the switches and the record give them.
fn location(options: &Options, record: &Record<'_>) -> Option<String> {
    let mut text = String::new();
    if options.file {
        push_escaped(&mut text, record.file?);
    }
    if options.line_number {
        if let Some(line) = record.line {
            if !text.is_empty() {
                text.push(':');
            }
            let _ = write!(text, "{line}");
        }
    }
    (!text.is_empty()).then_some(text)
}

fn level_colour(level: Level) -> &'static str {
    match level {
        Level::TRACE => "35",
        Level::DEBUG => "34",
        Level::INFO => "32",
        Level::WARN => "33",
        _ => "31",
    }
}

/// Time, level and thread, each followed by a space.
fn head(out: &mut String, options: &Options, record: &Record<'_>) {
    if let Some(time) = record.time {
        styled(out, options.ansi, "2", &time::rfc3339(time));
        out.push(' ');
    }
    if options.level {
        let padded = format!("{:>5}", record.level.as_str());
        styled(out, options.ansi, level_colour(record.level), &padded);
        out.push(' ');
    }
    if let Some(thread) = thread_text(options) {
        out.push_str(&thread);
        out.push(' ');
    }
}

fn push_fields<'a>(
    out: &mut String,
    fields: impl Iterator<Item = (&'a str, &'a FieldValue)>,
    mut first: bool,
) {
    for (name, value) in fields {
        if !first {
            out.push(' ');
        }
        first = false;
        push_escaped(out, name);
        out.push('=');
        value.push_text(out);
    }
}

fn shown<'a>(fields: &'a [(&'a str, Option<FieldValue>)]) -> impl Iterator<Item = (&'a str, &'a FieldValue)> {
    fields
        .iter()
        .filter_map(|(name, value)| Some((*name, value.as_ref()?)))
}

fn one_line(out: &mut String, options: &Options, record: &Record<'_>) {
    let compact = options.format == Format::Compact;
    head(out, options, record);
    for (index, span) in record.spans.iter().enumerate() {
        if index > 0 {
            out.push(':');
        }
        let mut name = String::new();
        push_escaped(&mut name, span.name);
        styled(out, options.ansi, "1", &name);
        if !compact && shown(span.fields).next().is_some() {
            out.push('{');
            push_fields(out, shown(span.fields), true);
            out.push('}');
        }
    }
    let mut prefixed = false;
    if !record.spans.is_empty() {
        out.push(':');
        prefixed = true;
    }
    if options.target {
        if prefixed {
            out.push(' ');
        }
        let mut target = String::new();
        push_escaped(&mut target, record.target);
        styled(out, options.ansi, "2", &target);
        out.push(':');
        prefixed = true;
    }
    if let Some(location) = location(options, record) {
        if prefixed {
            out.push(' ');
        }
        out.push_str(&location);
        out.push(':');
        prefixed = true;
    }
    let mut text = String::new();
    if let Some(message) = record.message {
        message.push_unquoted(&mut text);
    }
    let first = text.is_empty();
    push_fields(&mut text, record.fields.iter().map(|(n, v)| (*n, v)), first);
    if compact {
        for span in record.spans {
            let first = text.is_empty();
            push_fields(&mut text, shown(span.fields), first);
        }
    }
    if !text.is_empty() {
        if prefixed {
            out.push(' ');
        }
        out.push_str(&text);
    }
    // A line that ends in the space after the head carries nothing more.
    if !prefixed && text.is_empty() && out.ends_with(' ') {
        out.pop();
    }
}

fn pretty(out: &mut String, options: &Options, record: &Record<'_>) {
    head(out, options, record);
    if options.target {
        let mut target = String::new();
        push_escaped(&mut target, record.target);
        styled(out, options.ansi, "2", &target);
        out.push(':');
        if record.message.is_some() {
            out.push(' ');
        }
    }
    if let Some(message) = record.message {
        message.push_unquoted(out);
    }
    for (name, value) in record.fields {
        out.push_str("\n    ");
        push_escaped(out, name);
        out.push_str(": ");
        value.push_text(out);
    }
    if let Some(location) = location(options, record) {
        out.push_str("\n    at ");
        out.push_str(&location);
    }
    for span in record.spans.iter().rev() {
        out.push_str("\n    in ");
        push_escaped(out, span.name);
        for (index, (name, value)) in shown(span.fields).enumerate() {
            out.push_str(if index == 0 { " with " } else { ", " });
            push_escaped(out, name);
            out.push_str(": ");
            value.push_text(out);
        }
    }
}

fn json_fields<'a>(out: &mut String, fields: impl Iterator<Item = (&'a str, &'a FieldValue)>) {
    out.push('{');
    for (index, (name, value)) in fields.enumerate() {
        if index > 0 {
            out.push(',');
        }
        push_json_string(out, name);
        out.push(':');
        value.push_json(out);
    }
    out.push('}');
}

fn json(out: &mut String, options: &Options, record: &Record<'_>) {
    out.push('{');
    let mut first = true;
    let mut key = |out: &mut String, name: &str| {
        if !first {
            out.push(',');
        }
        first = false;
        push_json_string(out, name);
        out.push(':');
    };
    if let Some(time) = record.time {
        key(out, "time");
        push_json_string(out, &time::rfc3339(time));
    }
    if options.level {
        key(out, "level");
        push_json_string(out, record.level.as_str());
    }
    if options.target {
        key(out, "target");
        push_json_string(out, record.target);
    }
    if let (true, Some(file)) = (options.file, record.file) {
        key(out, "file");
        push_json_string(out, file);
    }
    if let (true, Some(line)) = (options.line_number, record.line) {
        key(out, "line");
        let _ = write!(out, "{line}");
    }
    if options.thread_names || options.thread_ids {
        let thread = std::thread::current();
        if options.thread_names {
            if let Some(name) = thread.name() {
                key(out, "thread.name");
                push_json_string(out, name);
            }
        }
        if options.thread_ids {
            key(out, "thread.id");
            push_json_string(out, &format!("{:?}", thread.id()));
        }
    }
    if let Some(message) = record.message {
        key(out, "message");
        let mut text = String::new();
        match message {
            FieldValue::Str(v) | FieldValue::Text(v) => text.push_str(v),
            other => text.push_str(&other.plain()),
        }
        push_json_string(out, &text);
    }
    key(out, "fields");
    json_fields(out, record.fields.iter().map(|(n, v)| (*n, v)));
    key(out, "spans");
    out.push('[');
    for (index, span) in record.spans.iter().enumerate() {
        if index > 0 {
            out.push(',');
        }
        out.push_str("{\"name\":");
        push_json_string(out, span.name);
        out.push_str(",\"fields\":");
        json_fields(out, shown(span.fields));
        out.push('}');
    }
    out.push_str("]}");
}
