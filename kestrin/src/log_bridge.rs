//! The bridge with the [`log`] crate, both ways (cargo feature `log`).
//!
//! - **From `log` to kestrin.** [`init`] makes kestrin the `log` backend:
//!   each `log` record becomes a kestrin event with the record's target,
//!   level, message (the field `message`), file, line and module path, in
//!   the current span, and the current subscriber's filters apply to it as
//!   to any event (`KESTRIN_LOG=hyper=warn` also quiets `log` records of
//!   `hyper`). A dependency that logs through `log` then shows in
//!   `kestrin::fmt` like the rest.
//! - **From kestrin to `log`.** When no kestrin subscriber serves the
//!   thread, events go to the `log` backend the program installed (for
//!   example `env_logger`) as `log` records of the same target, level and
//!   location, the message followed by the other fields as `name=value`,
//!   escaped as `kestrin::fmt` escapes them. Spans are not forwarded. When
//!   kestrin itself is the `log` backend, nothing is forwarded (it would
//!   only come back).
//!
//! ```
//! # #[cfg(feature = "log")] {
//! kestrin::log_bridge::init().unwrap();
//! let ((), records) = kestrin::testing::capture(|| log::warn!(target: "dep", "from log"));
//! assert!(matches!(&records[0], kestrin::testing::Record::Event { target, .. } if target == "dep"));
//! # }
//! ```

use std::cell::Cell;
use std::panic::{catch_unwind, AssertUnwindSafe};
use std::sync::atomic::{AtomicBool, Ordering};

use crate::callsite::{Kind, Metadata};
use crate::event::{dispatch_event, Event};
use crate::field::{display, FieldSet, Value};
use crate::fmt::value::FieldValue;
use crate::level::Level;

/// The field names of an event made from a `log` record.
const FIELDS: &[&str] = &["message"];

/// The name of the events made from `log` records.
pub const RECORD_NAME: &str = "log record";

// Set once kestrin is the `log` backend.
static INSTALLED: AtomicBool = AtomicBool::new(false);

/// The `log` backend that turns records into kestrin events; [`init`]
/// installs it. A program with a `log` backend of its own can hand it
/// records itself (`LogBridge.log(record)`), for example for some targets
/// only.
#[derive(Debug, Clone, Copy, Default)]
pub struct LogBridge;

static BRIDGE: LogBridge = LogBridge;

/// Makes kestrin the `log` backend, passing every level (`log`'s own
/// maximum level is set to `Trace`; kestrin's filters decide).
///
/// # Errors
/// When a `log` backend is already set.
pub fn init() -> Result<(), log::SetLoggerError> {
    init_with_max_level(log::LevelFilter::Trace)
}

/// Like [`init`], with `log`'s maximum level set to `max`: `log` macros
/// above it cost one comparison and reach nothing.
pub fn init_with_max_level(max: log::LevelFilter) -> Result<(), log::SetLoggerError> {
    log::set_logger(&BRIDGE)?;
    INSTALLED.store(true, Ordering::Release);
    log::set_max_level(max);
    Ok(())
}

fn from_log(level: log::Level) -> Level {
    match level {
        log::Level::Error => Level::ERROR,
        log::Level::Warn => Level::WARN,
        log::Level::Info => Level::INFO,
        log::Level::Debug => Level::DEBUG,
        log::Level::Trace => Level::TRACE,
    }
}

fn to_log(level: Level) -> log::Level {
    match level {
        Level::ERROR => log::Level::Error,
        Level::WARN => log::Level::Warn,
        Level::INFO => log::Level::Info,
        Level::DEBUG => log::Level::Debug,
        _ => log::Level::Trace,
    }
}

impl log::Log for LogBridge {
    fn enabled(&self, metadata: &log::Metadata<'_>) -> bool {
        // `log` asks with the level and target only; the record comes with
        // the rest.
        let meta = Metadata::partial(RECORD_NAME, metadata.target(), from_log(metadata.level()), Kind::Event);
        crate::dispatch::enabled_meta(&meta)
    }

    fn log(&self, record: &log::Record<'_>) {
        let meta = Metadata::new(
            RECORD_NAME,
            record.target(),
            from_log(record.level()),
            record.module_path(),
            record.file(),
            record.line(),
            FIELDS,
            Kind::Event,
        );
        let message = display(record.args());
        let entries: [(&'static str, &dyn Value); 1] = [("message", &message)];
        let parent = crate::span::Span::current().id();
        dispatch_event(&Event::new(meta, parent, FieldSet::new(&entries)));
    }

    fn flush(&self) {}
}

/// The cheap part of [`forwards`], for the level check of every call.
#[inline(always)]
pub(crate) fn may_forward(level: Level) -> bool {
    !INSTALLED.load(Ordering::Relaxed) && to_log(level) <= log::max_level()
}

/// True when events with no subscriber would go somewhere: a `log` backend
/// other than this bridge that takes `level` and `target`.
pub(crate) fn forwards(level: Level, target: &str) -> bool {
    let level = to_log(level);
    if level > log::max_level() || INSTALLED.load(Ordering::Acquire) {
        return false;
    }
    // A backend that asks this bridge in turn (handing it some records)
    // must not come back here.
    if ASKING.with(Cell::get) {
        return false;
    }
    ASKING.with(|asking| asking.set(true));
    let enabled = catch_unwind(AssertUnwindSafe(|| {
        log::logger().enabled(&log::Metadata::builder().level(level).target(target).build())
    }));
    ASKING.with(|asking| asking.set(false));
    matches!(enabled, Ok(true))
}

thread_local! {
    // Set while this thread asks the `log` backend whether it takes a
    // forwarded event.
    static ASKING: Cell<bool> = const { Cell::new(false) };
}

/// Hands an event that no subscriber serves to the `log` backend.
pub(crate) fn forward(
    level: Level,
    target: &str,
    module_path: Option<&'static str>,
    file: &'static str,
    line: u32,
    fields: &FieldSet<'_>,
) {
    if !forwards(level, target) {
        return;
    }
    let mut text = String::new();
    let mut rest = String::new();
    for (name, value) in fields.iter() {
        let Some(value) = value else { continue };
        let value = FieldValue::of(value);
        if name == "message" && text.is_empty() {
            value.push_unquoted(&mut text);
        } else {
            rest.push(' ');
            crate::fmt::escape::push_escaped(&mut rest, name);
            rest.push('=');
            value.push_text(&mut rest);
        }
    }
    if text.is_empty() {
        rest = rest.trim_start().to_owned();
    }
    log::logger().log(
        &log::Record::builder()
            .args(format_args!("{text}{rest}"))
            .level(to_log(level))
            .target(target)
            .module_path_static(module_path)
            .file_static(Some(file))
            .line(Some(line))
            .build(),
    );
}
