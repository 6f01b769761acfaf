//! With the `log` feature, installing the fmt subscriber globally also
//! makes kestrin the `log` backend: a dependency's `log` records are
//! printed as events, under the subscriber's filter. One test: the
//! installation is for the life of the process.
#![cfg(feature = "log")]

mod common;

use common::Buffer;

use kestrin::Level;

#[test]
fn init_also_takes_the_records_of_log() {
    let buffer = Buffer::default();
    kestrin::fmt::builder()
        .with_writer(buffer.clone())
        .with_filter(Level::INFO)
        .with_time(false)
        .init();
    log::warn!(target: "dep::pool", "retry {}", 2);
    log::debug!(target: "dep::pool", "filtered out");
    kestrin::info!(target: "app", "own event");
    assert_eq!(buffer.lines(), [" WARN dep::pool: retry 2", " INFO app: own event"]);
}
