//! A subscriber that writes only the three required methods: the others
//! have working defaults, and the runtime still keeps the current span.

use std::sync::atomic::{AtomicU64, Ordering};
use std::sync::{Arc, Mutex};

use kestrin::{info, info_span, Attributes, Event, Id, Level, Span, Subscriber};

/// The message and the parent of an event.
type Seen = (String, Option<u64>);

#[derive(Clone, Default)]
struct Minimal {
    spans: Arc<AtomicU64>,
    events: Arc<Mutex<Vec<Seen>>>,
}

impl Subscriber for Minimal {
    fn enabled(&self, _level: Level, _target: &str) -> bool {
        true
    }
    fn new_span(&self, _span: &Attributes<'_>) -> Id {
        Id::from_u64(self.spans.fetch_add(1, Ordering::Relaxed) + 1)
    }
    fn event(&self, event: &Event<'_>) {
        let message = event.fields().iter().find(|(name, _)| *name == "message");
        let text = message
            .and_then(|(_, value)| value)
            .map(|v| v.to_string())
            .unwrap_or_default();
        self.events
            .lock()
            .unwrap()
            .push((text, event.parent().map(Id::into_u64)));
    }
}

#[test]
fn the_defaults_accept_every_other_callback() {
    let minimal = Minimal::default();
    assert_eq!(minimal.max_level_hint(), Level::TRACE);
    kestrin::dispatch::with_default(minimal.clone(), || {
        assert!(kestrin::level_enabled!(Level::TRACE));
        let cause = info_span!("cause");
        let span = info_span!("work", later = kestrin::field::Empty);
        span.follows_from(&cause);
        span.record("later", 5);
        span.in_scope(|| {
            assert_eq!(Span::current().id(), span.id());
            info!("inside");
        });
        info!("outside");
    });
    assert_eq!(minimal.spans.load(Ordering::Relaxed), 2);
    assert_eq!(
        *minimal.events.lock().unwrap(),
        [("inside".to_owned(), Some(2)), ("outside".to_owned(), None)]
    );
}
