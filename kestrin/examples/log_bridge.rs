//! The `log` bridge both ways (feature `log`):
//!
//! - a dependency's `log::warn!` shown by `kestrin::fmt` as a kestrin
//!   event, inside the current span and under the subscriber's filter;
//! - a kestrin event, on a thread that no kestrin subscriber serves,
//!   reaching the program's `log` backend.
//!
//! The program's own `log` backend prints `log backend: ...` lines and
//! hands the records of the `dependency` module to kestrin's
//! [`LogBridge`] (a program that only wants the first direction calls
//! `kestrin::log_bridge::init()` instead).
//!
//! `cargo run -p kestrin --example log_bridge --features log`

use kestrin::log_bridge::LogBridge;
use kestrin::{info, info_span, Level};
use log::Log;

struct Backend;

impl Log for Backend {
    fn enabled(&self, metadata: &log::Metadata<'_>) -> bool {
        // The bridge answers for what it is handed; everything else prints.
        !metadata.target().ends_with("::dependency") || LogBridge.enabled(metadata)
    }

    fn log(&self, record: &log::Record<'_>) {
        if record.target().ends_with("::dependency") {
            LogBridge.log(record);
        } else {
            println!("log backend: {} {} {}", record.level(), record.target(), record.args());
        }
    }

    fn flush(&self) {}
}

mod dependency {
    /// A library that logs through `log`.
    pub fn connect() {
        log::warn!("connection slow, retrying");
        log::debug!("filtered out by the subscriber");
    }
}

fn main() {
    log::set_logger(&Backend).expect("the only log backend");
    log::set_max_level(log::LevelFilter::Trace);

    let subscriber = kestrin::fmt::builder()
        .with_writer(std::io::stdout)
        .with_filter(Level::INFO)
        .with_time(false)
        .finish();
    kestrin::dispatch::with_default(subscriber, || {
        let span = info_span!("request", id = 7u32);
        let _entered = span.enter();
        dependency::connect();
    });

    // No kestrin subscriber here: the event goes to the log backend.
    info!(target: "app", user = "ada", "logged in");
}
