//! Every kind of function a user writes keeps compiling and gets the span
//! the attribute describes: name, target, level, parent and fields.
#![deny(warnings)]

mod common;

use common::{fields, new_spans, only_span, shape};
use kestrin::instrument;
use kestrin::testing::{capture, Record};
use kestrin::Level;
use std::fmt::Debug;

#[instrument]
fn free(a: u64, b: &str, c: Option<u8>, d: char) -> u64 {
    a + b.len() as u64 + c.unwrap_or(0) as u64 + d as u64
}

#[derive(Debug, Clone)]
struct Counter {
    n: i32,
}

impl Counter {
    #[instrument]
    fn by_ref(&self) -> i32 {
        self.n
    }
    #[instrument]
    fn by_mut(&mut self, by: i32) {
        self.n += by;
    }
    #[instrument]
    fn by_value(self) -> i32 {
        self.n
    }
    #[instrument]
    #[allow(unused_mut)]
    fn by_mut_value(mut self) -> i32 {
        self.n += 1;
        self.n
    }
    #[instrument]
    fn typed_self(self: Box<Self>) -> i32 {
        self.n
    }
    #[instrument]
    fn with_lifetime<'a>(&'a self, other: &'a str) -> &'a str {
        other
    }
    #[instrument(skip(self))]
    fn skipping_self(&self, k: u8) -> u8 {
        k
    }
}

trait Greeter: Debug {
    fn name(&self) -> String;
    #[instrument(level = "debug")]
    fn greet(&self, loud: bool) -> String {
        if loud { self.name().to_uppercase() } else { self.name() }
    }
}

#[derive(Debug)]
struct Person;

impl Greeter for Person {
    fn name(&self) -> String {
        "ann".to_string()
    }
}

#[instrument]
fn generic<T, U: Clone + Debug>(t: T, u: &U) -> U
where
    T: Debug,
{
    let _ = t;
    u.clone()
}

#[instrument]
unsafe fn read(p: *const u8) -> u8 {
    *p
}

#[instrument]
extern "C" fn c_abi(x: i32) -> i32 {
    x * 2
}

#[instrument]
fn evens(n: u8) -> impl Iterator<Item = u8> {
    (0..n).filter(|v| v % 2 == 0)
}

#[instrument]
fn boxed_display(n: u8) -> Result<impl std::fmt::Display, String> {
    Ok(n)
}

struct Point {
    x: i32,
    y: i32,
}

#[instrument]
fn destructure((a, b): (u8, u8), Point { x, y: why }: Point, &r: &u32, _: u8, _unused: u8) -> i32 {
    a as i32 + b as i32 + x + why + r as i32
}

#[instrument]
fn r#match(r#type: u8) -> u8 {
    r#type
}

/// Doubles.
#[instrument(target = "custom", name = "renamed")]
#[inline]
#[must_use]
fn documented(v: u32) -> u32 {
    v * 2
}

macro_rules! make_fn {
    ($name:ident, $arg:ident : $ty:ty, $pat:pat) => {
        #[instrument]
        fn $name($arg: $ty, $pat: u8) -> u8 {
            $arg
        }
    };
}
make_fn!(generated, value: u8, _);

// Parameters named like items the emitted code uses.
#[instrument]
#[allow(non_snake_case)]
fn runtime_names(debug: u8, display: u8, Level: u8, field: u8, span: u8, kestrin: u8) -> u8 {
    debug + display + Level + field + span + kestrin
}

#[instrument]
fn configured(#[cfg(any())] gone: u8, kept: u8) -> u8 {
    kept
}

#[instrument(fields(extra = 1, a.b = "x"))]
fn with_fields(a: u8, extra: u8) -> u8 {
    a + extra
}

#[instrument(skip_all, fields(k = "v"))]
fn skip_everything(a: u8, b: u8) -> u8 {
    a + b
}

#[instrument]
fn never_returns(stop: bool) -> ! {
    if stop {
        panic!("stopped")
    }
    loop {
        std::thread::park();
    }
}

#[test]
fn free_fn_records_parameters_by_kind() {
    let (r, recs) = capture(|| free(1, "ab", Some(2), 'a'));
    assert_eq!(r, 1 + 2 + 2 + 97);
    let s = only_span(&recs);
    assert_eq!(s.name, "free");
    assert_eq!(s.target, "function_kinds");
    assert_eq!(s.level, Level::INFO);
    assert_eq!(s.parent, None);
    assert_eq!(s.fields, fields(&[("a", "1"), ("b", "ab"), ("c", "Some(2)"), ("d", "'a'")]));
}

#[test]
fn every_receiver_form_records_self() {
    let c = Counter { n: 3 };
    let (_, recs) = capture(|| {
        let mut c = c.clone();
        c.by_ref();
        c.by_mut(1);
        c.clone().by_value();
        c.clone().by_mut_value();
        Box::new(c.clone()).typed_self();
        c.with_lifetime("x");
        c.skipping_self(7);
    });
    let spans = new_spans(&recs);
    let names: Vec<_> = spans.iter().map(|s| s.name.as_str()).collect();
    assert_eq!(
        names,
        ["by_ref", "by_mut", "by_value", "by_mut_value", "typed_self", "with_lifetime", "skipping_self"]
    );
    assert_eq!(spans[0].fields, fields(&[("self", "Counter { n: 3 }")]));
    assert_eq!(spans[1].fields, fields(&[("self", "Counter { n: 3 }"), ("by", "1")]));
    assert_eq!(spans[4].fields, fields(&[("self", "Counter { n: 4 }")]));
    assert_eq!(spans[5].fields, fields(&[("self", "Counter { n: 4 }"), ("other", "x")]));
    assert_eq!(spans[6].fields, fields(&[("k", "7")]));
}

#[test]
fn trait_default_method_uses_its_level() {
    let (r, recs) = capture(|| Person.greet(true));
    assert_eq!(r, "ANN");
    let s = only_span(&recs);
    assert_eq!((s.name.as_str(), s.level), ("greet", Level::DEBUG));
    assert_eq!(s.fields, fields(&[("self", "Person"), ("loud", "true")]));
}

#[test]
fn generic_unsafe_extern_and_impl_trait_fns() {
    let (_, recs) = capture(|| {
        assert_eq!(generic(5u8, &"u".to_string()), "u");
        let byte = 9u8;
        // SAFETY: the pointer is to a live local.
        assert_eq!(unsafe { read(&byte) }, 9);
        assert_eq!(c_abi(4), 8);
        assert_eq!(evens(5).collect::<Vec<_>>(), [0, 2, 4]);
        assert_eq!(boxed_display(3).unwrap().to_string(), "3");
    });
    let spans = new_spans(&recs);
    let got: Vec<_> = spans.iter().map(|s| (s.name.as_str(), s.fields.clone())).collect();
    assert_eq!(
        got,
        [
            ("generic", fields(&[("t", "5"), ("u", "\"u\"")])),
            ("read", vec![("p".to_string(), got[1].1[0].1.clone())]),
            ("c_abi", fields(&[("x", "4")])),
            ("evens", fields(&[("n", "5")])),
            ("boxed_display", fields(&[("n", "3")])),
        ]
    );
}

#[test]
fn destructuring_parameters_record_their_bindings() {
    let (r, recs) = capture(|| destructure((1, 2), Point { x: 3, y: 4 }, &5, 6, 7));
    assert_eq!(r, 15);
    let s = only_span(&recs);
    assert_eq!(
        s.fields,
        fields(&[("a", "1"), ("b", "2"), ("x", "3"), ("why", "4"), ("r", "5"), ("_unused", "7")])
    );
}

#[test]
fn raw_identifiers_keep_their_prefix() {
    let (r, recs) = capture(|| r#match(4));
    assert_eq!(r, 4);
    let s = only_span(&recs);
    assert_eq!(s.name, "r#match");
    assert_eq!(s.fields.len(), 1);
    assert_eq!(s.fields[0].1.as_deref(), Some("4"));
}

#[test]
fn doc_comments_other_attributes_and_names() {
    let (r, recs) = capture(|| documented(2));
    assert_eq!(r, 4);
    let s = only_span(&recs);
    assert_eq!((s.name.as_str(), s.target.as_str()), ("renamed", "custom"));
}

#[test]
fn macro_generated_fn() {
    let (r, recs) = capture(|| generated(3, 0));
    assert_eq!(r, 3);
    assert_eq!(only_span(&recs).fields, fields(&[("value", "3")]));
}

#[test]
fn parameters_named_like_runtime_items() {
    let (r, recs) = capture(|| runtime_names(1, 2, 3, 4, 5, 6));
    assert_eq!(r, 21);
    let names: Vec<_> = only_span(&recs).fields.into_iter().map(|f| f.0).collect();
    assert_eq!(names, ["debug", "display", "Level", "field", "span", "kestrin"]);
}

#[test]
fn configured_out_parameter_is_not_recorded() {
    let (r, recs) = capture(|| configured(8));
    assert_eq!(r, 8);
    assert_eq!(only_span(&recs).fields, fields(&[("kept", "8")]));
}

#[test]
fn custom_fields_shadow_parameters_of_their_name() {
    let (_, recs) = capture(|| with_fields(1, 2));
    assert_eq!(only_span(&recs).fields, fields(&[("a", "1"), ("extra", "1"), ("a.b", "x")]));
    let (_, recs) = capture(|| skip_everything(1, 2));
    assert_eq!(only_span(&recs).fields, fields(&[("k", "v")]));
}

#[test]
fn never_returning_fn_is_instrumented() {
    let (panicked, recs) = capture(|| std::panic::catch_unwind(|| never_returns(true)).is_err());
    assert!(panicked);
    assert_eq!(only_span(&recs).name, "never_returns");
}

#[instrument]
fn outer(depth: u8) -> u8 {
    kestrin::event!(kestrin::Level::INFO, inside = depth);
    if depth == 0 { 0 } else { inner_call(depth - 1) }
}

#[instrument]
fn inner_call(depth: u8) -> u8 {
    depth
}

#[test]
fn span_is_entered_exactly_around_the_body() {
    let (_, recs) = capture(|| {
        kestrin::event!(kestrin::Level::INFO, before = 1);
        outer(1);
        kestrin::event!(kestrin::Level::INFO, after = 1);
    });
    assert_eq!(
        shape(&recs),
        [
            "event before in None",
            "new 1",
            "enter 1",
            "event inside in Some(1)",
            "new 2",
            "enter 2",
            "exit 2",
            "close 2",
            "exit 1",
            "close 1",
            "event after in None",
        ]
    );
    let spans = new_spans(&recs);
    assert_eq!(spans[1].parent, Some(spans[0].id));
    assert!(matches!(recs[0], Record::Event { .. }));
}
