//! Verbosity levels of spans and events.

use std::fmt;
use std::str::FromStr;

/// The verbosity of a span or an event.
///
/// Levels compare by verbosity: `ERROR < WARN < INFO < DEBUG < TRACE`. A
/// filter whose maximum level is `L` enables every level `<= L`, so a maximum
/// of `INFO` enables `INFO`, `WARN` and `ERROR`.
#[derive(Clone, Copy, PartialEq, Eq, Hash, PartialOrd, Ord)]
pub struct Level(Verbosity);

// Declared from least to most verbose so that the derived order is the
// verbosity order.
#[derive(Clone, Copy, PartialEq, Eq, Hash, PartialOrd, Ord)]
enum Verbosity {
    Error,
    Warn,
    Info,
    Debug,
    Trace,
}

impl Level {
    /// Very fine-grained detail.
    pub const TRACE: Level = Level(Verbosity::Trace);
    /// Information useful when debugging.
    pub const DEBUG: Level = Level(Verbosity::Debug);
    /// Normal operation worth knowing about.
    pub const INFO: Level = Level(Verbosity::Info);
    /// Something unexpected that the program survives.
    pub const WARN: Level = Level(Verbosity::Warn);
    /// A failure.
    pub const ERROR: Level = Level(Verbosity::Error);

    /// The level's name in upper case, as `Display` writes it.
    pub fn as_str(self) -> &'static str {
        match self.0 {
            Verbosity::Trace => "TRACE",
            Verbosity::Debug => "DEBUG",
            Verbosity::Info => "INFO",
            Verbosity::Warn => "WARN",
            Verbosity::Error => "ERROR",
        }
    }

    /// True when a filter with maximum level `max` lets this level through.
    #[inline]
    pub fn is_enabled_by(self, max: Level) -> bool {
        self <= max
    }

    /// The level as a number from 1 (`ERROR`) to 5 (`TRACE`); 0 is left for
    /// "no level at all".
    #[inline]
    pub(crate) const fn verbosity(self) -> u8 {
        self.0 as u8 + 1
    }
}

impl fmt::Display for Level {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.pad(self.as_str())
    }
}

impl fmt::Debug for Level {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.pad(self.as_str())
    }
}

/// The error of parsing a level name that is none of the five levels.
#[derive(Debug, Clone, PartialEq, Eq)]
pub struct ParseLevelError(String);

impl fmt::Display for ParseLevelError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(
            f,
            "unknown level `{}`, expected one of trace, debug, info, warn, error",
            self.0
        )
    }
}

impl std::error::Error for ParseLevelError {}

impl FromStr for Level {
    type Err = ParseLevelError;

    /// Parses `trace`, `debug`, `info`, `warn` or `error`, in any case.
    fn from_str(text: &str) -> Result<Self, Self::Err> {
        let level = match text.trim().to_ascii_lowercase().as_str() {
            "trace" => Level::TRACE,
            "debug" => Level::DEBUG,
            "info" => Level::INFO,
            "warn" => Level::WARN,
            "error" => Level::ERROR,
            _ => return Err(ParseLevelError(text.to_owned())),
        };
        Ok(level)
    }
}
