//! A reload under the global subscriber, whose answers each call site
//! keeps: the new filter holds at the next call of every call site. The
//! only test of this binary, since it installs the global subscriber.

mod common;

use common::Buffer;

use kestrin::filter::EnvFilter;
use kestrin::{debug, info, trace, Level};

fn log_from_fixed_call_sites(round: u32) {
    trace!(target: "app::db", round, "trace");
    debug!(target: "app::db", round, "debug");
    info!(target: "app::web", round, "info");
}

#[test]
fn a_reload_reaches_call_sites_that_already_answered() {
    let buffer = Buffer::default();
    let (filter, handle) = EnvFilter::new(Level::INFO).reloadable();
    kestrin::fmt::builder()
        .with_writer(buffer.clone())
        .with_filter(filter)
        .with_time(false)
        .init();
    log_from_fixed_call_sites(1);
    handle.reload("warn,app::db=debug".parse::<EnvFilter>().unwrap()).unwrap();
    log_from_fixed_call_sites(2);
    handle.reload("off,[job]=trace".parse::<EnvFilter>().unwrap()).unwrap();
    log_from_fixed_call_sites(3);
    kestrin::info_span!(target: "app", "job").in_scope(|| log_from_fixed_call_sites(4));
    assert_eq!(
        buffer.lines(),
        [
            " INFO app::web: info round=1",
            "DEBUG app::db: debug round=2",
            "TRACE job: app::db: trace round=4",
            "DEBUG job: app::db: debug round=4",
            " INFO job: app::web: info round=4",
        ]
    );
}
