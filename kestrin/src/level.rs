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

/// The most verbose level a filter lets through, or [`OFF`](LevelFilter::OFF)
/// for nothing at all.
///
/// Ordered by verbosity like [`Level`]: `OFF < ERROR < WARN < INFO < DEBUG <
/// TRACE`, and a level compares with a filter directly:
/// `Level::INFO <= LevelFilter::DEBUG`.
#[derive(Clone, Copy, PartialEq, Eq, Hash, PartialOrd, Ord)]
pub struct LevelFilter(Option<Level>);

impl LevelFilter {
    /// Nothing is enabled.
    pub const OFF: LevelFilter = LevelFilter(None);
    /// `ERROR` only.
    pub const ERROR: LevelFilter = LevelFilter(Some(Level::ERROR));
    /// `WARN` and less verbose.
    pub const WARN: LevelFilter = LevelFilter(Some(Level::WARN));
    /// `INFO` and less verbose.
    pub const INFO: LevelFilter = LevelFilter(Some(Level::INFO));
    /// `DEBUG` and less verbose.
    pub const DEBUG: LevelFilter = LevelFilter(Some(Level::DEBUG));
    /// Everything.
    pub const TRACE: LevelFilter = LevelFilter(Some(Level::TRACE));

    /// The filter whose most verbose level is `level`.
    pub const fn from_level(level: Level) -> LevelFilter {
        LevelFilter(Some(level))
    }

    /// The most verbose level let through; `None` for `OFF`.
    pub const fn into_level(self) -> Option<Level> {
        self.0
    }

    /// True when `level` passes this filter.
    #[inline]
    pub fn allows(self, level: Level) -> bool {
        self.0.is_some_and(|max| level <= max)
    }

    /// The filter's name in upper case (`OFF` for nothing).
    pub fn as_str(self) -> &'static str {
        self.0.map_or("OFF", Level::as_str)
    }
}

impl From<Level> for LevelFilter {
    fn from(level: Level) -> Self {
        LevelFilter::from_level(level)
    }
}

impl From<Option<Level>> for LevelFilter {
    fn from(level: Option<Level>) -> Self {
        LevelFilter(level)
    }
}

impl PartialEq<LevelFilter> for Level {
    fn eq(&self, other: &LevelFilter) -> bool {
        other.0 == Some(*self)
    }
}

impl PartialOrd<LevelFilter> for Level {
    fn partial_cmp(&self, other: &LevelFilter) -> Option<std::cmp::Ordering> {
        Some(LevelFilter(Some(*self)).cmp(other))
    }
}

impl fmt::Display for LevelFilter {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.pad(self.as_str())
    }
}

impl fmt::Debug for LevelFilter {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.pad(self.as_str())
    }
}

impl FromStr for LevelFilter {
    type Err = ParseLevelError;

    /// Parses a level name or `off`, in any case.
    fn from_str(text: &str) -> Result<Self, Self::Err> {
        if text.trim().eq_ignore_ascii_case("off") {
            return Ok(LevelFilter::OFF);
        }
        text.parse::<Level>().map(LevelFilter::from_level)
    }
}
