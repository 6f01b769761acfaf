//! Kestrin events reach the `log` backend (a collecting one here) when no
//! kestrin subscriber serves the thread, and only then.
#![cfg(feature = "log")]

use std::sync::{Mutex, Once};

use kestrin::{info, info_span, warn};

static LINES: Mutex<Vec<String>> = Mutex::new(Vec::new());

struct Collect;

impl log::Log for Collect {
    fn enabled(&self, metadata: &log::Metadata<'_>) -> bool {
        metadata.target() != "quiet"
    }
    fn log(&self, record: &log::Record<'_>) {
        LINES.lock().unwrap().push(format!(
            "{} {} {}:{} {}",
            record.level(),
            record.target(),
            record.file().unwrap_or("?"),
            record.line().unwrap_or(0),
            record.args()
        ));
    }
    fn flush(&self) {}
}

#[test]
fn events_without_a_subscriber_go_to_log() {
    static INIT: Once = Once::new();
    INIT.call_once(|| {
        log::set_logger(&Collect).unwrap();
        log::set_max_level(log::LevelFilter::Info);
    });
    let line = line!() + 1;
    warn!(target: "app", attempts = 3u8, user = "ada\n", "retrying {}", "now");
    info!(target: "quiet", "refused by the backend");
    kestrin::debug!(target: "app", "above log's maximum level");
    assert!(kestrin::level_enabled!(kestrin::Level::INFO));
    assert!(!kestrin::level_enabled!(kestrin::Level::DEBUG));
    // Spans are not forwarded; events inside them are.
    let span = info_span!("work");
    assert!(span.is_disabled());
    span.in_scope(|| info!(target: "app", "in a span"));
    // With a subscriber, events go to it and not to `log`.
    let ((), records) = kestrin::testing::capture(|| info!(target: "app", "captured"));
    assert_eq!(records.len(), 1);
    let file = file!();
    assert_eq!(
        *LINES.lock().unwrap(),
        [
            format!(r#"WARN app {file}:{line} retrying now attempts=3 user="ada\n""#),
            format!("INFO app {file}:{} in a span", line + 8),
        ]
    );
}
