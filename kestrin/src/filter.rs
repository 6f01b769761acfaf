//! Which levels and targets are recorded: the `KESTRIN_LOG` directives.
//!
//! A filter is a comma-separated list of entries:
//!
//! - `LEVEL`: the default level, for every target that no other entry names;
//! - `TARGET=LEVEL`: the level for `TARGET` and every target under it, so
//!   `my_crate::db=trace` matches `my_crate::db` and `my_crate::db::pool`
//!   but not `my_crate::dbx`.
//!
//! `LEVEL` is `trace`, `debug`, `info`, `warn`, `error` or `off`, in any
//! case. When several entries match a target, the one with the longest
//! target wins; between equal entries, the later one. Without a `LEVEL`
//! entry the default is `info`. Spaces around entries are ignored, and so
//! are empty entries.
//!
//! An entry of another form is reported and ignored, the others still
//! apply. That includes a bare target (write `my_crate=trace`): read as a
//! target, a misspelt level such as `verbose` would silently enable nothing.
//!
//! ```
//! use kestrin::filter::Filter;
//! use kestrin::Level;
//!
//! let filter: Filter = "warn,my_crate=info,my_crate::db=trace".parse().unwrap();
//! assert!(filter.enabled(Level::TRACE, "my_crate::db::pool"));
//! assert!(filter.enabled(Level::INFO, "my_crate::web"));
//! assert!(!filter.enabled(Level::INFO, "other_crate"));
//! assert!(!filter.enabled(Level::TRACE, "my_crate::dbx"));
//! ```

use std::fmt;
use std::str::FromStr;

use crate::level::Level;

/// The environment variable that [`Filter::from_env`] reads.
pub const FILTER_VARIABLE: &str = "KESTRIN_LOG";

/// The level of a target or of the default: a [`Level`], or `None` for
/// `off`.
type Ceiling = Option<Level>;

/// A default level and per-target levels; see the [module docs](self).
#[derive(Clone, PartialEq, Eq)]
pub struct Filter {
    default: Ceiling,
    // Longest target first, so that the first match is the most specific;
    // one entry per target.
    targets: Vec<(String, Ceiling)>,
}

/// An entry of a filter that does not parse.
#[derive(Debug, Clone, PartialEq, Eq)]
pub struct DirectiveError {
    entry: String,
}

impl DirectiveError {
    /// The entry as written.
    pub fn entry(&self) -> &str {
        &self.entry
    }
}

impl fmt::Display for DirectiveError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(
            f,
            "ignoring filter entry `{}`: expected `LEVEL` or `TARGET=LEVEL`, \
             with `LEVEL` one of `trace`, `debug`, `info`, `warn`, `error`, `off`",
            self.entry
        )
    }
}

impl std::error::Error for DirectiveError {}

impl Filter {
    /// Records `level` and everything less verbose, for every target.
    pub fn new(level: Level) -> Filter {
        Filter {
            default: Some(level),
            targets: Vec::new(),
        }
    }

    /// Records nothing.
    pub fn off() -> Filter {
        Filter {
            default: None,
            targets: Vec::new(),
        }
    }

    /// Sets the level of `target` and the targets under it; `None` turns
    /// them off.
    pub fn with_target(mut self, target: &str, level: Option<Level>) -> Filter {
        self.set_target(target, level);
        self
    }

    /// Parses `text`, keeping every entry that parses; the others are
    /// returned with it, in order, and change nothing.
    pub fn parse_lenient(text: &str) -> (Filter, Vec<DirectiveError>) {
        let mut filter = Filter::new(Level::INFO);
        let mut errors = Vec::new();
        for entry in text.split(',').map(str::trim).filter(|e| !e.is_empty()) {
            match parse_entry(entry) {
                Some((None, level)) => filter.default = level,
                Some((Some(target), level)) => filter.set_target(target, level),
                None => errors.push(DirectiveError {
                    entry: entry.to_owned(),
                }),
            }
        }
        (filter, errors)
    }

    /// The filter that `KESTRIN_LOG` asks for: `info` when it is unset.
    /// Entries that do not parse are reported on stderr, one line each, and
    /// ignored.
    pub fn from_env() -> Filter {
        let text = match std::env::var(FILTER_VARIABLE) {
            Ok(text) => text,
            Err(std::env::VarError::NotPresent) => return Filter::new(Level::INFO),
            Err(std::env::VarError::NotUnicode(_)) => {
                eprintln!("kestrin: ignoring `{FILTER_VARIABLE}`: the value is not valid UTF-8");
                return Filter::new(Level::INFO);
            }
        };
        let (filter, errors) = Filter::parse_lenient(&text);
        for error in errors {
            eprintln!("kestrin: `{FILTER_VARIABLE}`: {error}");
        }
        filter
    }

    /// Whether `level` is recorded for `target`.
    #[inline]
    pub fn enabled(&self, level: Level, target: &str) -> bool {
        self.ceiling(target)
            .is_some_and(|max| level.is_enabled_by(max))
    }

    /// The most verbose level that any target may record; `None` when
    /// everything is off.
    pub fn max_level(&self) -> Option<Level> {
        self.targets
            .iter()
            .map(|(_, level)| *level)
            .chain([self.default])
            .max()
            .flatten()
    }

    fn ceiling(&self, target: &str) -> Ceiling {
        self.targets
            .iter()
            .find(|(prefix, _)| covers(prefix, target))
            .map_or(self.default, |(_, level)| *level)
    }

    fn set_target(&mut self, target: &str, level: Ceiling) {
        match self.targets.iter_mut().find(|(known, _)| known == target) {
            Some(entry) => entry.1 = level,
            None => {
                let at = self
                    .targets
                    .iter()
                    .position(|(known, _)| known.len() < target.len())
                    .unwrap_or(self.targets.len());
                self.targets.insert(at, (target.to_owned(), level));
            }
        }
    }
}

/// True when `target` is `prefix` or a path under it.
fn covers(prefix: &str, target: &str) -> bool {
    target
        .strip_prefix(prefix)
        .is_some_and(|rest| rest.is_empty() || rest.starts_with("::"))
}

/// `LEVEL` as `(None, level)`, `TARGET=LEVEL` as `(Some(target), level)`.
fn parse_entry(entry: &str) -> Option<(Option<&str>, Ceiling)> {
    let (target, level) = match entry.split_once('=') {
        Some((target, level)) => (Some(target.trim()), level.trim()),
        None => (None, entry),
    };
    if let Some(target) = target {
        // Spaces, brackets and braces belong to no target; rejecting them
        // reports filter syntax this runtime does not have instead of
        // matching nothing.
        let valid = !target.is_empty()
            && !target
                .chars()
                .any(|c| c.is_whitespace() || "=[]{}\"".contains(c));
        if !valid {
            return None;
        }
    }
    let level = if level.eq_ignore_ascii_case("off") {
        None
    } else {
        Some(level.parse::<Level>().ok()?)
    };
    Some((target, level))
}

impl FromStr for Filter {
    type Err = DirectiveError;

    /// Parses a filter, failing at the first entry that does not parse.
    fn from_str(text: &str) -> Result<Self, Self::Err> {
        let (filter, mut errors) = Filter::parse_lenient(text);
        if errors.is_empty() {
            Ok(filter)
        } else {
            Err(errors.remove(0))
        }
    }
}

impl From<Level> for Filter {
    fn from(level: Level) -> Self {
        Filter::new(level)
    }
}

impl fmt::Debug for Filter {
    /// Writes the filter in the syntax it parses from.
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        fn name(level: Ceiling) -> &'static str {
            match level {
                Some(level) => level.as_str(),
                None => "OFF",
            }
        }
        f.write_str(&name(self.default).to_ascii_lowercase())?;
        for (target, level) in self.targets.iter().rev() {
            write!(f, ",{target}={}", name(*level).to_ascii_lowercase())?;
        }
        Ok(())
    }
}

impl fmt::Display for Filter {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        fmt::Debug::fmt(self, f)
    }
}
