//! JSON lines on stdout: one object per event, with the time, level,
//! target, message, fields and the chain of spans with their fields. Every
//! value is valid JSON, however hostile its text.
//!
//! `cargo run -p kestrin --example json`

use kestrin::{info, info_span, warn, Level};

fn main() {
    let subscriber = kestrin::fmt::builder()
        .json()
        .with_writer(std::io::stdout)
        .with_filter(Level::INFO)
        .with_span_events(kestrin::fmt::SpanEvents::NONE)
        .finish();
    kestrin::dispatch::with_default(subscriber, || {
        let request = info_span!("request", method = "GET", path = "/orders/7");
        let _entered = request.enter();
        info!(status = 200u16, bytes = 512u64, "served");
        let user_input = "ada\"\n2026-01-01T00:00:00Z  INFO forged line\u{1b}[2J";
        warn!(user = user_input, ratio = 0.25f64, "suspicious login");
    });
}
