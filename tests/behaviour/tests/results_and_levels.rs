//! `ret` and `err` events, disabled levels, `follows_from` and `parent`.
#![deny(warnings)]

mod common;

use common::{events, fields, new_spans, only_span, shape};
use kestrin::instrument;
use kestrin::testing::{capture, capture_at, Record};
use kestrin::Level;
use std::cell::Cell;

#[instrument(ret)]
fn ret_plain(n: u32) -> u32 {
    if n == 0 {
        return 100;
    }
    n + 1
}

#[instrument(level = "debug", ret(Display))]
fn ret_display(s: &str) -> String {
    format!("<{s}>")
}

#[instrument(ret(level = "warn"))]
fn ret_own_level() -> u8 {
    1
}

#[instrument(err)]
fn err_display(fail: bool) -> Result<u8, String> {
    let v: u8 = if fail { "x".parse::<u8>().map_err(|_| "bad input".to_string())? } else { 7 };
    Ok(v)
}

#[instrument(err(Debug, level = "info"))]
fn err_debug(fail: bool) -> Result<(), String> {
    if fail {
        return Err("nope".into());
    }
    Ok(())
}

#[instrument(ret, err)]
fn both(fail: bool) -> Result<u8, String> {
    if fail { Err("e".into()) } else { Ok(5) }
}

type LevelAndFields = (Level, Vec<(String, Option<String>)>);

fn event_fields(recs: &[Record]) -> Vec<LevelAndFields> {
    events(recs).into_iter().map(|(l, _, f)| (l, f)).collect()
}

#[test]
fn ret_records_the_value_also_through_early_return() {
    for (n, expected) in [(3, "4"), (0, "100")] {
        let (_, recs) = capture(|| ret_plain(n));
        let span = only_span(&recs).id;
        assert_eq!(events(&recs), [(Level::INFO, Some(span), fields(&[("return", expected)]))]);
    }
    let (_, recs) = capture(|| ret_display("a"));
    assert_eq!(event_fields(&recs), [(Level::DEBUG, fields(&[("return", "<a>")]))]);
    let (_, recs) = capture(ret_own_level);
    assert_eq!(event_fields(&recs), [(Level::WARN, fields(&[("return", "1")]))]);
}

#[test]
fn err_records_only_errors_through_question_mark_and_return() {
    let (r, recs) = capture(|| err_display(false));
    assert_eq!(r, Ok(7));
    assert!(events(&recs).is_empty());
    let (r, recs) = capture(|| err_display(true));
    assert_eq!(r, Err("bad input".to_string()));
    assert_eq!(event_fields(&recs), [(Level::ERROR, fields(&[("error", "bad input")]))]);
    let (_, recs) = capture(|| err_debug(true));
    assert_eq!(event_fields(&recs), [(Level::INFO, fields(&[("error", "\"nope\"")]))]);
}

#[test]
fn ret_and_err_together_pick_one_event() {
    let (_, recs) = capture(|| both(false));
    assert_eq!(event_fields(&recs), [(Level::INFO, fields(&[("return", "5")]))]);
    let (_, recs) = capture(|| both(true));
    assert_eq!(event_fields(&recs), [(Level::ERROR, fields(&[("error", "e")]))]);
    // Both events are emitted inside the span, before it is exited.
    let s = shape(&recs);
    assert_eq!(s, ["new 1", "enter 1", "event error in Some(1)", "exit 1", "close 1"]);
}

#[derive(Debug)]
struct Costly;

fn costly(hits: &Cell<u32>) -> u32 {
    hits.set(hits.get() + 1);
    1
}

#[instrument(level = "debug", fields(v = costly(hits)))]
fn quiet(hits: &Cell<u32>, c: Costly) -> u8 {
    let _ = c;
    3
}

#[test]
fn disabled_level_creates_no_span_and_evaluates_no_field() {
    let hits = Cell::new(0);
    let (r, recs) = capture_at(Level::INFO, || quiet(&hits, Costly));
    assert_eq!(r, 3);
    assert!(recs.is_empty(), "{recs:?}");
    assert_eq!(hits.get(), 0);
    let (_, recs) = capture_at(Level::DEBUG, || quiet(&hits, Costly));
    assert_eq!(hits.get(), 1);
    assert_eq!(only_span(&recs).fields.last(), Some(&("v".to_string(), Some("1".to_string()))));
}

#[instrument(follows_from = causes)]
fn follower(causes: Vec<Option<kestrin::Id>>) {}

#[instrument(parent = None)]
fn rooted() {}

#[instrument(parent = p)]
fn explicit_parent(p: &kestrin::Span) {}

#[test]
fn follows_from_records_each_link() {
    let (_, recs) = capture(|| {
        let a = kestrin::span!(Level::INFO, "a");
        let b = kestrin::span!(Level::INFO, "b");
        follower(vec![a.id(), b.id()]);
    });
    let spans = new_spans(&recs);
    let (a, b, f) = (spans[0].id, spans[1].id, spans[2].id);
    let links: Vec<_> = recs
        .iter()
        .filter_map(|r| match r {
            Record::FollowsFrom { span, cause } => Some((*span, *cause)),
            _ => None,
        })
        .collect();
    assert_eq!(links, [(f, a), (f, b)]);
}

#[test]
fn parent_none_makes_a_root_span_and_parent_p_names_it() {
    let (_, recs) = capture(|| {
        let outer = kestrin::span!(Level::INFO, "outer");
        let _g = outer.enter();
        rooted();
        let other = kestrin::span!(Level::INFO, "other");
        explicit_parent(&other);
    });
    let spans = new_spans(&recs);
    assert_eq!(spans[1].name, "rooted");
    assert_eq!(spans[1].parent, None);
    assert_eq!(spans[3].name, "explicit_parent");
    assert_eq!(spans[3].parent, Some(spans[2].id));
}
