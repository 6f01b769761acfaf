//! The syntax of filter entries, read in one pass over the text.

use std::fmt;

use super::{Ceiling, SpanDirective};
use crate::fmt::escape::push_escaped;
use crate::level::Level;

/// An entry of a filter that does not parse.
#[derive(Debug, Clone, PartialEq, Eq)]
pub struct DirectiveError {
    entry: String,
    reason: Reason,
}

#[derive(Debug, Clone, PartialEq, Eq)]
enum Reason {
    Form,
    Target(String),
}

impl DirectiveError {
    /// The entry as written.
    pub fn entry(&self) -> &str {
        &self.entry
    }

    fn form(entry: &str) -> DirectiveError {
        DirectiveError {
            entry: entry.to_owned(),
            reason: Reason::Form,
        }
    }
}

impl fmt::Display for DirectiveError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        // The entry comes from the environment: escaped like any user text.
        let mut entry = String::new();
        push_escaped(&mut entry, &self.entry);
        match &self.reason {
            Reason::Form => write!(
                f,
                "ignoring filter entry `{entry}`: expected `LEVEL`, `TARGET=LEVEL` or \
                 `TARGET[SPAN{{FIELD=VALUE}}]=LEVEL`, with `LEVEL` one of `trace`, `debug`, \
                 `info`, `warn`, `error`, `off`"
            ),
            Reason::Target(target) => {
                let mut shown = String::new();
                push_escaped(&mut shown, target);
                write!(
                    f,
                    "ignoring filter entry `{entry}`: `{shown}` is not a module path \
                     (names joined by `::`)"
                )?;
                // A crate's name as written in Cargo.toml, not as its code
                // names it.
                let underscored = target.replace('-', "_");
                if underscored != *target && is_module_path(&underscored) {
                    let mut suggested = String::new();
                    push_escaped(&mut suggested, &underscored);
                    write!(f, "; a crate's module path has `_` for `-`: `{suggested}`")?;
                }
                Ok(())
            }
        }
    }
}

impl std::error::Error for DirectiveError {}

pub(super) enum Entry<'a> {
    Default(Ceiling),
    Target(&'a str, Ceiling),
    Span(SpanDirective),
}

/// Calls `f` with each character of `text` that is part of the syntax,
/// with its byte offset and the depth of brackets and braces it is at
/// (counted from `depth`, that of the start of `text`): a
/// field value written in quotes (`"` right after a `=` inside brackets, up
/// to the next `"`) is skipped, so that its commas, `=`, brackets and
/// braces are the value's own.
fn structure(text: &str, mut depth: usize, mut f: impl FnMut(usize, char, usize)) {
    let mut quoted = false;
    let mut after_equals = false;
    for (at, c) in text.char_indices() {
        if quoted {
            quoted = c != '"';
            continue;
        }
        if c == '"' && after_equals && depth > 0 {
            quoted = true;
            after_equals = false;
            continue;
        }
        match c {
            '[' | '{' => depth += 1,
            ']' | '}' => depth = depth.saturating_sub(1),
            _ => {}
        }
        if !c.is_whitespace() {
            after_equals = c == '=';
        }
        f(at, c, depth);
    }
}

/// Splits `text`, which starts at `depth`, at the commas that `structure`
/// sees at that depth.
fn split_commas(text: &str, depth: usize) -> Vec<&str> {
    let mut parts = Vec::new();
    let mut start = 0;
    structure(text, depth, |at, c, at_depth| {
        if c == ',' && at_depth == depth {
            parts.push(&text[start..at]);
            start = at + 1;
        }
    });
    parts.push(&text[start..]);
    parts
}

/// The entries of `text`: split at the commas outside brackets, braces and
/// quoted values, trimmed, empty ones left out.
pub(super) fn entries(text: &str) -> impl Iterator<Item = &str> {
    split_commas(text, 0)
        .into_iter()
        .map(str::trim)
        .filter(|entry| !entry.is_empty())
}

fn level(text: &str) -> Option<Ceiling> {
    let text = text.trim();
    if text.eq_ignore_ascii_case("off") {
        Some(None)
    } else {
        text.parse::<Level>().ok().map(Some)
    }
}

/// True for a module path: identifiers joined by `::`.
fn is_module_path(target: &str) -> bool {
    target.split("::").all(|name| {
        let mut chars = name.chars();
        chars
            .next()
            .is_some_and(|c| c == '_' || c.is_alphabetic())
            && chars.all(|c| c == '_' || c.is_alphanumeric())
    })
}

/// Words meant as a level that are none of ours: read as a target they
/// would silently enable nothing, so they are reported instead.
fn looks_like_a_level(text: &str) -> bool {
    const WORDS: [&str; 10] = [
        "all", "crit", "critical", "err", "fatal", "none", "notice", "quiet", "verbose", "warning",
    ];
    let text = text.trim();
    WORDS.iter().any(|word| text.eq_ignore_ascii_case(word))
}

pub(super) fn entry(text: &str) -> Result<Entry<'_>, DirectiveError> {
    // The level follows the last `=` outside brackets: field values have
    // their own.
    let mut split = None;
    structure(text, 0, |at, c, depth| {
        if c == '=' && depth == 0 {
            split = Some(at);
        }
    });
    // Without a level, a level name sets the default, and anything else is
    // a target or span enabled at every level (`RUST_LOG=my_crate`).
    let (directive, level) = match split {
        Some(at) => {
            let level = level(&text[at + 1..]).ok_or_else(|| DirectiveError::form(text))?;
            (text[..at].trim(), level)
        }
        None => match level(text) {
            Some(level) => return Ok(Entry::Default(level)),
            None if looks_like_a_level(text) => return Err(DirectiveError::form(text)),
            None => (text.trim(), Some(Level::TRACE)),
        },
    };
    let (target, span) = match directive.find('[') {
        Some(open) => (directive[..open].trim(), Some(&directive[open..])),
        None => (directive, None),
    };
    if !target.is_empty() && !is_module_path(target) {
        // Brackets, braces and quotes in the target are a form this filter
        // does not have; anything else is a target that cannot be a path.
        if target.contains(['[', ']', '{', '}', '"', '=']) {
            return Err(DirectiveError::form(text));
        }
        return Err(DirectiveError {
            entry: text.to_owned(),
            reason: Reason::Target(target.to_owned()),
        });
    }
    let Some(span) = span else {
        if target.is_empty() {
            return Err(DirectiveError::form(text));
        }
        return Ok(Entry::Target(target, level));
    };
    let inner = span
        .strip_prefix('[')
        .and_then(|rest| rest.strip_suffix(']'))
        .ok_or_else(|| DirectiveError::form(text))?;
    let (name, fields) = match inner.find('{') {
        Some(open) => {
            let fields = inner[open + 1..]
                .strip_suffix('}')
                .ok_or_else(|| DirectiveError::form(text))?;
            (inner[..open].trim(), Some(fields))
        }
        None => (inner.trim(), None),
    };
    if name.is_empty() || name.contains(['[', ']', '{', '}', '"', '=']) {
        return Err(DirectiveError::form(text));
    }
    let mut parsed = Vec::new();
    // The fields are inside the braces.
    for field in fields.into_iter().flat_map(|f| split_commas(f, 2)) {
        let field = field.trim();
        let (field_name, value) = match field.split_once('=') {
            Some((name, value)) => {
                let value = value.trim();
                let value = value
                    .strip_prefix('"')
                    .and_then(|v| v.strip_suffix('"'))
                    .unwrap_or(value);
                (name.trim(), Some(value.to_owned()))
            }
            None => (field, None),
        };
        let valid = !field_name.is_empty()
            && field_name
                .chars()
                .all(|c| c == '_' || c == '.' || c.is_alphanumeric());
        if !valid {
            return Err(DirectiveError::form(text));
        }
        parsed.push((field_name.to_owned(), value));
    }
    Ok(Entry::Span(SpanDirective {
        target: (!target.is_empty()).then(|| target.to_owned()),
        name: name.to_owned(),
        fields: parsed,
        level,
    }))
}
