//! A global subscriber whose filter logs while it answers, both when a call
//! site registers and on each use: every question is bounded by the nesting
//! limit instead of recursing until the stack overflows. A process of its
//! own, since it installs the global subscriber for good.

use std::sync::{Arc, Mutex};

use kestrin::callsite::Interest;
use kestrin::registry::{Context, Filter, Layer};
use kestrin::{info_span, instrument, warn, Event, Metadata};

/// Logs as it answers; refuses the target `hidden`.
struct Chatty;

impl Filter for Chatty {
    fn enabled(&self, meta: &Metadata<'_>, _: &Context<'_>) -> bool {
        warn!(target: "filter", "enabled?");
        meta.target() != "hidden"
    }
    fn callsite_interest(&self, _: &Metadata<'_>) -> Interest {
        warn!(target: "filter", "interest?");
        Interest::Sometimes
    }
}

/// Records the target of each event and the name of each span.
struct Seen(Arc<Mutex<Vec<String>>>);

impl Layer for Seen {
    fn on_event(&self, event: &Event<'_>, _: Context<'_>) {
        self.0.lock().unwrap().push(event.target().to_owned());
    }
    fn on_new_span(&self, attrs: &kestrin::Attributes<'_>, _: &kestrin::Id, _: Context<'_>) {
        self.0.lock().unwrap().push(format!("span {}", attrs.name()));
    }
}

#[instrument(target = "app")]
fn instrumented() {}

#[test]
fn a_global_filter_that_logs_while_it_answers_is_bounded() {
    let seen = Arc::new(Mutex::new(Vec::new()));
    kestrin::registry().with(Seen(Arc::clone(&seen)).with_filter(Chatty)).init();
    for _ in 0..2 {
        warn!(target: "app", "shown");
        warn!(target: "hidden", "refused");
        drop(info_span!(target: "app", "made"));
        instrumented();
    }
    let seen = seen.lock().unwrap();
    let count = |name: &str| seen.iter().filter(|s| *s == name).count();
    assert_eq!(count("app"), 2, "{seen:?}");
    assert_eq!(count("hidden"), 0, "{seen:?}");
    assert_eq!(count("span made"), 2, "{seen:?}");
    assert_eq!(count("span instrumented"), 2, "{seen:?}");
    assert!(count("filter") > 0, "{seen:?}");
}
