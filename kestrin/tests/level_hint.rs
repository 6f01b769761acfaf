//! `Subscriber::max_level_hint`: levels above every installed subscriber's
//! hint are rejected without asking `enabled`. Its own test binary, since the
//! hint is process-wide.

use std::sync::atomic::{AtomicUsize, Ordering};
use std::sync::Arc;

use kestrin::field::FieldSet;
use kestrin::testing::capture;
use kestrin::{dispatch, event, level_enabled, Attributes, Event, Id, Level, Subscriber};

/// Enables up to `max`, hints `max`, and counts the `enabled` calls.
struct Counting {
    max: Level,
    asked: Arc<AtomicUsize>,
}

impl Subscriber for Counting {
    fn enabled(&self, level: Level, _target: &str) -> bool {
        self.asked.fetch_add(1, Ordering::Relaxed);
        level.is_enabled_by(self.max)
    }
    fn max_level_hint(&self) -> Level {
        self.max
    }
    fn new_span(&self, _span: &Attributes<'_>) -> Id {
        Id::from_u64(1)
    }
    fn record(&self, _span: Id, _fields: &FieldSet<'_>) {}
    fn follows_from(&self, _span: Id, _cause: Id) {}
    fn event(&self, _event: &Event<'_>) {}
    fn enter(&self, _span: Id) {}
    fn exit(&self, _span: Id) {}
    fn close(&self, _span: Id) {}
}

#[test]
fn levels_above_the_hint_skip_the_subscriber_until_a_later_one_raises_it() {
    assert!(!level_enabled!(Level::ERROR));
    let asked = Arc::new(AtomicUsize::new(0));
    let subscriber = Counting {
        max: Level::WARN,
        asked: asked.clone(),
    };
    dispatch::with_default(subscriber, || {
        assert!(!level_enabled!(Level::INFO));
        event!(Level::DEBUG, n = 1u8);
        assert_eq!(asked.load(Ordering::Relaxed), 0);
        assert!(level_enabled!(Level::WARN));
        assert_eq!(asked.load(Ordering::Relaxed), 1);

        // A subscriber without a hint, installed later, makes every level
        // reachable again, and is asked as usual.
        let (_, records) = capture(|| event!(Level::TRACE, n = 2u8));
        assert_eq!(records.len(), 1);

        // The hint never drops back: the first subscriber is asked again,
        // and still answers for itself.
        assert!(!level_enabled!(Level::INFO));
        assert_eq!(asked.load(Ordering::Relaxed), 2);
    });
}
