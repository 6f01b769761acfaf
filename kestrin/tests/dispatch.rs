//! Choosing the subscriber: `with_default` scoping.

use std::panic;
use std::thread;

use kestrin::testing::{capture, Record};
use kestrin::{event, span, Level, Span};

fn events(records: &[Record]) -> usize {
    records
        .iter()
        .filter(|r| matches!(r, Record::Event { .. }))
        .count()
}

#[test]
fn with_default_is_scoped_to_the_closure_and_thread() {
    let (_, outer) = capture(|| {
        event!(Level::INFO, n = 1u8);
        let (_, inner) = capture(|| event!(Level::INFO, n = 2u8));
        assert_eq!(events(&inner), 1);
        // Back to the outer subscriber.
        event!(Level::INFO, n = 3u8);
        // Another thread does not see this thread's subscriber.
        thread::spawn(|| assert!(!kestrin::level_enabled!(Level::ERROR)))
            .join()
            .unwrap();
    });
    assert_eq!(events(&outer), 2);
    assert!(!kestrin::level_enabled!(Level::ERROR));
}

#[test]
fn spans_of_an_outer_subscriber_are_not_current_inside_another() {
    let (_, outer) = capture(|| {
        let span = span!(Level::INFO, "outer");
        let _entered = span.enter();
        let (_, inner) = capture(|| {
            assert!(Span::current().is_disabled());
            span!(Level::INFO, "inner");
            event!(Level::INFO, n = 1u8);
        });
        assert!(matches!(inner[0], Record::NewSpan { parent: None, .. }));
        assert!(inner.contains(&Record::Event {
            level: Level::INFO,
            target: module_path!().into(),
            span: None,
            fields: vec![("n".into(), Some("1".into()))],
        }));
        // A span keeps its own subscriber wherever it is entered or closed.
        let (_, nested) = capture(|| span.in_scope(|| ()));
        assert!(nested.is_empty());
    });
    assert_eq!(
        outer
            .iter()
            .filter(|r| matches!(r, Record::Enter(1)))
            .count(),
        2
    );
}

#[test]
fn previous_subscriber_is_restored_after_a_panic() {
    let (_, records) = capture(|| {
        let result = panic::catch_unwind(|| capture(|| panic!("inside")));
        assert!(result.is_err());
        event!(Level::INFO, after = true);
    });
    assert_eq!(events(&records), 1);
}

#[test]
fn a_subscriber_may_install_another_while_asked() {
    use kestrin::field::FieldSet;
    use kestrin::{Attributes, Event, Id, Subscriber};

    // Answers `enabled` by asking a recording subscriber it installs.
    struct Delegating;
    impl Subscriber for Delegating {
        fn enabled(&self, level: Level, _target: &str) -> bool {
            capture(|| kestrin::level_enabled!(level)).0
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
    let enabled =
        kestrin::dispatch::with_default(Delegating, || kestrin::level_enabled!(Level::INFO));
    assert!(enabled);
}
