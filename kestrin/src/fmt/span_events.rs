//! Which span lifecycle lines the text subscriber prints.

use std::str::FromStr;

use super::SPAN_EVENTS_VARIABLE;

/// Which span lifecycle lines are printed.
#[derive(Debug, Clone, Copy, PartialEq, Eq)]
pub struct SpanEvents {
    pub(super) new: bool,
    pub(super) close: bool,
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
            super::dropped::report(format_args!("`{SPAN_EVENTS_VARIABLE}`: {error}"));
            SpanEvents::NONE
        })
    }
}

/// The error of parsing span lifecycle lines.
#[derive(Debug, Clone, PartialEq, Eq)]
pub struct ParseSpanEventsError(String);

impl std::fmt::Display for ParseSpanEventsError {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        // The value comes from the environment: escaped like user text.
        let mut value = String::new();
        super::escape::push_escaped(&mut value, &self.0);
        write!(
            f,
            "ignoring `{value}`: expected a comma-separated list of `new`, `close`, or `full` or `none`"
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
