//! Span handles: parents, entering, links, recording, closing, and levels.

mod common;

use common::{fields, span_id};
use kestrin::testing::{capture, capture_at, Record};
use kestrin::{event, span, Id, Level, Span};

fn new_span_parent(records: &[Record], name: &str) -> Option<u64> {
    records
        .iter()
        .find_map(|record| match record {
            Record::NewSpan {
                name: n, parent, ..
            } if n == name => Some(*parent),
            _ => None,
        })
        .expect("span not found")
}

fn event_spans(records: &[Record]) -> Vec<Option<u64>> {
    records
        .iter()
        .filter_map(|record| match record {
            Record::Event { span, .. } => Some(*span),
            _ => None,
        })
        .collect()
}

#[test]
fn full_record_of_a_span_with_an_event() {
    let (_, records) = capture(|| {
        let span = ::kestrin::span!(target: "my_target", ::kestrin::Level::DEBUG, "work", n = 1u8);
        let _entered = span.enter();
        ::kestrin::event!(::kestrin::Level::WARN, done = true);
    });
    assert_eq!(
        records,
        vec![
            Record::NewSpan {
                id: 1,
                name: "work".into(),
                target: "my_target".into(),
                level: Level::DEBUG,
                parent: None,
                fields: fields(&[("n", Some("1"))]),
            },
            Record::Enter(1),
            Record::Event {
                level: Level::WARN,
                target: module_path!().into(),
                span: Some(1),
                fields: fields(&[("done", Some("true"))]),
            },
            Record::Exit(1),
            Record::Close(1),
        ]
    );
}

#[test]
fn emitted_code_shapes_compile_and_record() {
    // The shapes that `#[instrument]` writes.
    fn instrumented(a: u64, b: Vec<u8>, p: &Span) -> Result<u32, String> {
        let x = 5u32;
        let e = String::from("bad");
        let span = ::kestrin::span!(target: module_path!(), parent: p, ::kestrin::Level::INFO, "f",
            a = a, b = ::kestrin::field::debug(&b), w = ::kestrin::field::Empty,);
        let _guard = span.enter();
        ::kestrin::event!(target: module_path!(), ::kestrin::Level::INFO, return = ?x);
        ::kestrin::event!(target: module_path!(), ::kestrin::Level::ERROR, error = %e);
        drop(b);
        Ok(x)
    }
    let (_, records) = capture(|| {
        let parent = span!(Level::INFO, "parent");
        let _ = instrumented(3, vec![1], &parent);
        let _ = ::kestrin::span!(target: module_path!(), ::kestrin::Level::INFO, "g",);
        assert!(
            ::kestrin::level_enabled!(::kestrin::Level::INFO)
                || ::kestrin::if_log_enabled!(::kestrin::Level::INFO, { true } else { false })
        );
    });
    let f = span_id(&records, 1);
    assert!(records.contains(&Record::NewSpan {
        id: f,
        name: "f".into(),
        target: module_path!().into(),
        level: Level::INFO,
        parent: Some(span_id(&records, 0)),
        fields: fields(&[("a", Some("3")), ("b", Some("[1]")), ("w", None)]),
    }));
    assert_eq!(event_spans(&records), [Some(f), Some(f)]);
    assert_eq!(new_span_parent(&records, "g"), None);
}

#[test]
fn emitted_sync_prologue_creates_the_span_only_when_enabled() {
    fn instrumented(a: &str) -> usize {
        #[allow(clippy::suspicious_else_formatting)]
        {
            let __kestrin_attr_span;
            let __kestrin_attr_guard;
            if ::kestrin::level_enabled!(::kestrin::Level::DEBUG)
                || ::kestrin::if_log_enabled!(::kestrin::Level::DEBUG, { true } else { false })
            {
                __kestrin_attr_span =
                    ::kestrin::span!(target: module_path!(), ::kestrin::Level::DEBUG, "f", a = a,);
                __kestrin_attr_guard = __kestrin_attr_span.enter();
            }
            #[warn(clippy::suspicious_else_formatting)]
            {
                ::kestrin::event!(::kestrin::Level::ERROR, inside = true);
                a.len()
            }
        }
    }
    let (_, records) = capture(|| instrumented("abc"));
    assert_eq!(event_spans(&records), [Some(span_id(&records, 0))]);
    let (len, records) = capture_at(Level::INFO, || instrumented("abc"));
    assert_eq!(len, 3);
    assert_eq!(event_spans(&records), [None]);
}

#[test]
fn parent_is_explicit_else_current_else_none() {
    let (_, records) = capture(|| {
        let root = span!(Level::INFO, "root");
        let other = span!(Level::INFO, "other");
        let _entered = root.enter();
        span!(Level::INFO, "from_current");
        span!(parent: &other, Level::INFO, "explicit");
        span!(parent: None, Level::INFO, "detached");
        span!(target: "t", parent: other.id(), Level::INFO, "explicit_with_target");
    });
    let (root, other) = (span_id(&records, 0), span_id(&records, 1));
    assert_eq!(new_span_parent(&records, "root"), None);
    assert_eq!(new_span_parent(&records, "from_current"), Some(root));
    assert_eq!(new_span_parent(&records, "explicit"), Some(other));
    assert_eq!(new_span_parent(&records, "detached"), None);
    assert_eq!(
        new_span_parent(&records, "explicit_with_target"),
        Some(other)
    );
}

#[test]
fn event_span_is_current_unless_given() {
    let (_, records) = capture(|| {
        event!(Level::INFO, at = "outside");
        let outer = span!(Level::INFO, "outer");
        let inner = span!(Level::INFO, "inner");
        outer.in_scope(|| {
            event!(Level::INFO, at = "outer");
            inner.in_scope(|| event!(Level::INFO, at = "inner"));
            event!(parent: None, Level::INFO, at = "root");
            event!(parent: &inner, Level::INFO, at = "explicit");
            event!(target: "t", parent: None, Level::INFO, at = "root with target");
        });
    });
    let (outer, inner) = (span_id(&records, 0), span_id(&records, 1));
    assert_eq!(
        event_spans(&records),
        [None, Some(outer), Some(inner), None, Some(inner), None]
    );
}

#[test]
fn entering_a_disabled_span_keeps_the_current_one() {
    let (_, records) = capture_at(Level::INFO, || {
        let outer = span!(Level::INFO, "outer");
        let _outer = outer.enter();
        let quiet = span!(Level::DEBUG, "quiet");
        assert!(quiet.is_disabled());
        let _quiet = quiet.enter();
        assert_eq!(Span::current().id(), outer.id());
        Span::none().in_scope(|| event!(Level::INFO, n = 1u8));
    });
    assert_eq!(event_spans(&records), [Some(span_id(&records, 0))]);
    assert_eq!(
        records
            .iter()
            .filter(|r| matches!(r, Record::Enter(_)))
            .count(),
        1
    );
}

#[test]
fn current_span_follows_entering_and_exiting() {
    capture(|| {
        assert!(Span::current().is_disabled());
        let a = span!(Level::INFO, "a");
        let b = span!(Level::INFO, "b");
        {
            let _a = a.enter();
            assert_eq!(Span::current().id(), a.id());
            b.in_scope(|| assert_eq!(Span::current().id(), b.id()));
            assert_eq!(Span::current().id(), a.id());
        }
        assert!(Span::current().is_disabled());
    });
    // Without a subscriber there is no current span and no id.
    assert!(Span::current().is_disabled());
    assert_eq!(Span::none().id(), None);
}

#[test]
fn follows_from_accepts_every_cause_type() {
    let (_, records) = capture(|| {
        let effect = span!(Level::INFO, "effect");
        let cause = span!(Level::INFO, "cause");
        let id: Id = cause.id().unwrap();
        effect.follows_from(&cause);
        effect.follows_from(cause.clone());
        effect.follows_from(id);
        #[allow(clippy::needless_borrows_for_generic_args)] // `&Id` is the case under test
        effect.follows_from(&id);
        effect.follows_from(Some(id));
        effect.follows_from(None);
        effect.follows_from(Span::none());
        Span::none().follows_from(&cause);
    });
    let (effect, cause) = (span_id(&records, 0), span_id(&records, 1));
    let links: Vec<_> = records
        .iter()
        .filter(|r| matches!(r, Record::FollowsFrom { .. }))
        .collect();
    assert_eq!(
        links,
        vec![
            &Record::FollowsFrom {
                span: effect,
                cause
            };
            5
        ]
    );
}

#[test]
fn record_sets_declared_fields_only() {
    let (_, records) = capture(|| {
        let span = span!(Level::INFO, "s", result = kestrin::field::Empty, kind = 0u8);
        span.record("result", 42u32)
            .record("kind", kestrin::field::display("late"))
            .record("undeclared", 1u8);
        Span::none().record("result", 1u8);
    });
    let id = span_id(&records, 0);
    assert_eq!(
        records,
        vec![
            Record::NewSpan {
                id,
                name: "s".into(),
                target: module_path!().into(),
                level: Level::INFO,
                parent: None,
                fields: fields(&[("result", None), ("kind", Some("0"))]),
            },
            Record::Recorded {
                span: id,
                fields: fields(&[("result", Some("42"))])
            },
            Record::Recorded {
                span: id,
                fields: fields(&[("kind", Some("late"))])
            },
            Record::Close(id),
        ]
    );
}

#[test]
fn in_scope_enters_around_the_closure_and_returns_its_value() {
    let (value, records) = capture(|| {
        let span = span!(Level::INFO, "scope");
        span.in_scope(|| {
            event!(Level::INFO, inside = true);
            7
        })
    });
    assert_eq!(value, 7);
    let id = span_id(&records, 0);
    assert_eq!(
        &records[1..],
        &[
            Record::Enter(id),
            Record::Event {
                level: Level::INFO,
                target: module_path!().into(),
                span: Some(id),
                fields: fields(&[("inside", Some("true"))]),
            },
            Record::Exit(id),
            Record::Close(id),
        ]
    );
}

#[test]
fn span_closes_when_the_last_handle_drops() {
    let (_, records) = capture(|| {
        let first = span!(Level::INFO, "shared");
        let second = first.clone();
        let current = {
            let _entered = first.enter();
            Span::current()
        };
        drop(first);
        event!(Level::INFO, step = "first dropped");
        drop(second);
        event!(Level::INFO, step = "second dropped");
        drop(current);
    });
    let id = span_id(&records, 0);
    let close = records
        .iter()
        .position(|r| *r == Record::Close(id))
        .unwrap();
    assert_eq!(close, records.len() - 1);
    assert_eq!(
        records.iter().filter(|r| **r == Record::Close(id)).count(),
        1
    );
}

#[test]
fn ids_are_unique_and_match_the_records() {
    let (ids, records) = capture(|| {
        let spans: Vec<Span> = (0..5).map(|_| span!(Level::TRACE, "s")).collect();
        spans
            .iter()
            .map(|s| s.id().unwrap().into_u64())
            .collect::<Vec<_>>()
    });
    let recorded: Vec<u64> = (0..5).map(|i| span_id(&records, i)).collect();
    assert_eq!(ids, recorded);
    let unique: std::collections::HashSet<u64> = ids.iter().copied().collect();
    assert_eq!(unique.len(), 5);
}

#[test]
fn level_filter_and_level_macros() {
    let cases = [
        (Level::TRACE, [true, true, true, true, true]),
        (Level::INFO, [false, false, true, true, true]),
        (Level::ERROR, [false, false, false, false, true]),
    ];
    let levels = [
        Level::TRACE,
        Level::DEBUG,
        Level::INFO,
        Level::WARN,
        Level::ERROR,
    ];
    for (max, expected) in cases {
        let (enabled, records) = capture_at(max, || {
            levels.map(|level| {
                event!(level, n = 1u8);
                kestrin::level_enabled!(level)
            })
        });
        assert_eq!(enabled, expected, "max level {max}");
        let emitted: Vec<Level> = records
            .iter()
            .filter_map(|r| match r {
                Record::Event { level, .. } => Some(*level),
                _ => None,
            })
            .collect();
        let wanted: Vec<Level> = levels
            .iter()
            .zip(expected)
            .filter(|(_, on)| *on)
            .map(|(l, _)| *l)
            .collect();
        assert_eq!(emitted, wanted);
    }
    assert!(!kestrin::level_enabled!(Level::ERROR), "no subscriber");
    let chosen: &str = kestrin::if_log_enabled!(Level::ERROR, { "first" } else { "second" });
    assert_eq!(chosen, "second");
}

#[test]
fn level_names_order_and_parsing() {
    let table = [
        (Level::TRACE, "TRACE", "trace"),
        (Level::DEBUG, "DEBUG", "Debug"),
        (Level::INFO, "INFO", "info"),
        (Level::WARN, "WARN", "WARN"),
        (Level::ERROR, "ERROR", "error"),
    ];
    for (level, shown, parsed) in table {
        assert_eq!(level.to_string(), shown);
        assert_eq!(format!("{level:?}"), shown);
        assert_eq!(parsed.parse::<Level>(), Ok(level));
    }
    assert!(Level::ERROR < Level::WARN && Level::WARN < Level::INFO);
    assert!(Level::INFO < Level::DEBUG && Level::DEBUG < Level::TRACE);
    assert!("verbose".parse::<Level>().is_err());
}
