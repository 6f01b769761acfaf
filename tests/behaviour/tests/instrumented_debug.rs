//! `Debug::fmt` itself instrumented, as the README advises: it compiles, does
//! not record `self` through the `Debug` it implements, and a value logged
//! through it gets its span recorded without blocking the subscriber.
#![deny(warnings)]

mod common;

use std::fmt;
use std::sync::mpsc;
use std::thread;
use std::time::Duration;

use common::{events, fields, new_spans};
use kestrin::instrument;
use kestrin::testing::{capture, Record};
use kestrin::Level;

struct Meters(u32);

impl fmt::Debug for Meters {
    #[instrument(skip_all)]
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "{}m", self.0)
    }
}

struct Celsius(i16);

impl fmt::Debug for Celsius {
    #[instrument(skip(self, f), fields(degrees = self.0))]
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "{}°C", self.0)
    }
}

/// Runs `f` under `capture` on a thread of its own; a deadlock fails the
/// test instead of hanging it.
fn captured(f: fn()) -> Vec<Record> {
    let (done, finished) = mpsc::channel();
    thread::spawn(move || done.send(capture(f).1));
    finished
        .recv_timeout(Duration::from_secs(30))
        .expect("logging a value with an instrumented `Debug` did not finish")
}

#[test]
fn instrumented_debug_fmt_records_its_span_and_the_value() {
    let records = captured(|| {
        kestrin::event!(Level::INFO, distance = ?Meters(7), heat = ?Celsius(-4));
    });
    let spans = new_spans(&records);
    let shapes: Vec<_> = spans.iter().map(|s| (s.name.as_str(), s.parent, s.fields.clone())).collect();
    assert_eq!(
        shapes,
        [("fmt", None, vec![]), ("fmt", None, fields(&[("degrees", "-4")]))],
        "{records:#?}"
    );
    assert_eq!(
        events(&records),
        [(Level::INFO, None, fields(&[("distance", "7m"), ("heat", "-4°C")]))]
    );
    // Each `fmt` span is closed before the event that carries its value.
    let closed: Vec<_> = spans.iter().map(|s| Record::Close(s.id)).collect();
    let event_at = records.iter().position(|r| matches!(r, Record::Event { .. })).unwrap();
    assert!(closed.iter().all(|c| records[..event_at].contains(c)), "{records:#?}");
}

#[test]
fn instrumented_debug_fmt_as_a_span_field_nests_under_the_current_span() {
    let records = captured(|| {
        let outer = kestrin::span!(Level::INFO, "outer");
        let _entered = outer.enter();
        let _inner = kestrin::span!(Level::INFO, "inner", length = ?Meters(3));
        assert_eq!(format!("{:?}", Meters(5)), "5m");
    });
    let spans = new_spans(&records);
    let shapes: Vec<_> = spans.iter().map(|s| (s.name.as_str(), s.parent)).collect();
    let outer = spans[0].id;
    assert_eq!(
        shapes,
        [("outer", None), ("fmt", Some(outer)), ("inner", Some(outer)), ("fmt", Some(outer))],
        "{records:#?}"
    );
    assert_eq!(spans[2].fields, fields(&[("length", "3m")]));
}
