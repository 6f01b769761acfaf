//! `log` records as kestrin events (the bridge is this binary's `log`
//! backend): target, level, message, file and line kept, the current span
//! and the subscriber's filter applied.
#![cfg(feature = "log")]

mod common;

use common::Buffer;

use std::sync::Once;

use kestrin::dispatch::with_default;
use kestrin::filter::EnvFilter;
use kestrin::testing::{capture, Record};
use kestrin::{info_span, Level};

fn bridge() {
    static INIT: Once = Once::new();
    INIT.call_once(|| kestrin::log_bridge::init().unwrap());
}

#[test]
fn records_become_events_in_the_current_span() {
    bridge();
    let ((), records) = capture(|| {
        let span = info_span!("work");
        let _entered = span.enter();
        log::warn!(target: "dep::pool", "retry {} of {}", 1, 3);
        log::trace!("traced");
    });
    let events: Vec<_> = records
        .iter()
        .filter_map(|record| match record {
            Record::Event { level, target, span, fields, .. } => Some((*level, target.clone(), *span, fields.clone())),
            _ => None,
        })
        .collect();
    let span = records.iter().find_map(|r| match r {
        Record::NewSpan { id, .. } => Some(*id),
        _ => None,
    });
    assert_eq!(
        events,
        [
            (Level::WARN, "dep::pool".to_owned(), span, vec![("message".to_owned(), Some("retry 1 of 3".to_owned()))]),
            (Level::TRACE, module_path!().to_owned(), span, vec![("message".to_owned(), Some("traced".to_owned()))]),
        ]
    );
}

#[test]
fn the_filter_and_the_location_apply() {
    bridge();
    let buffer = Buffer::default();
    let subscriber = kestrin::fmt::builder()
        .with_writer(buffer.clone())
        .with_filter("info,dep=warn".parse::<EnvFilter>().unwrap())
        .with_time(false)
        .with_file(true)
        .with_line_number(true)
        .finish();
    let line = line!() + 3;
    with_default(subscriber, || {
        log::info!(target: "dep::pool", "hidden");
        log::warn!(target: "dep::pool", "shown\nbut escaped");
        log::debug!(target: "app", "hidden too");
        log::info!(target: "app", "shown too");
    });
    let file = file!();
    assert_eq!(
        buffer.lines(),
        [
            format!(" WARN dep::pool: {file}:{line}: shown\\nbut escaped"),
            format!(" INFO app: {file}:{}: shown too", line + 2),
        ]
    );
}
