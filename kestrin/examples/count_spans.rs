//! A custom subscriber: counts the spans created per name and prints the
//! events. Only `enabled`, `new_span` and `event` must be written; the other
//! methods of `Subscriber` do nothing by default.
//!
//! Run with `cargo run -p kestrin --example count_spans`.

use std::collections::BTreeMap;
use std::sync::{Arc, Mutex};

use kestrin::{info, info_span, Attributes, Event, Id, Level, Subscriber};

#[derive(Clone, Default)]
struct CountSpans(Arc<Mutex<BTreeMap<&'static str, u64>>>);

impl Subscriber for CountSpans {
    fn enabled(&self, level: Level, _target: &str) -> bool {
        level <= Level::INFO
    }

    fn new_span(&self, span: &Attributes<'_>) -> Id {
        let mut counts = self.0.lock().unwrap();
        *counts.entry(span.name()).or_default() += 1;
        // Unique among open spans: the number of spans created so far.
        Id::from_u64(counts.values().sum())
    }

    fn event(&self, event: &Event<'_>) {
        for (name, value) in event.fields().iter() {
            println!(
                "{} {name}={}",
                event.level(),
                value.map_or(String::new(), |v| v.to_string())
            );
        }
    }
}

fn main() {
    let counts = CountSpans::default();
    kestrin::dispatch::with_default(counts.clone(), || {
        for request in 0..3 {
            let span = info_span!("request", request);
            let _entered = span.enter();
            info!("handled {request}");
        }
        drop(info_span!("shutdown"));
        kestrin::debug!("not enabled: never printed");
    });
    println!("spans created: {:?}", counts.0.lock().unwrap());
}
