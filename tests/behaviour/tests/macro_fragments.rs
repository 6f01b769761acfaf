//! Functions made by `macro_rules!`: every fragment kind, in the attribute
//! and in the function, computes what the same function computes without
//! the attribute, and records what the function written by hand records.
#![deny(warnings)]

mod common;

use common::{events, only_span, NewSpan};
use kestrin::testing::{block_on, capture, Record};
use kestrin::{instrument, Level};

/// The span and events of one call, and what it returned.
fn run<R: std::fmt::Debug>(f: impl FnOnce() -> R) -> (R, NewSpan, Vec<Record>) {
    let (r, recs) = capture(f);
    let span = only_span(&recs);
    (r, span, recs)
}

/// Instrumented through fragments, plain through the same fragments, and
/// written by hand: same value, and the recorded span of the hand-written
/// one (its name aside).
fn same(fragments: fn() -> String, plain: fn() -> String, by_hand: fn() -> String) {
    let (value, span, recs) = run(fragments);
    let (hand_value, hand_span, hand_recs) = run(by_hand);
    assert_eq!(value, plain(), "instrumented against plain");
    assert_eq!(value, hand_value, "instrumented against written by hand");
    assert_eq!(
        (&span.target, span.level, &span.fields),
        (&hand_span.target, hand_span.level, &hand_span.fields),
        "span of {}",
        span.name
    );
    let strip = |e: Vec<common::EventRecord>| -> Vec<_> { e.into_iter().map(|(l, _, f)| (l, f)).collect() };
    assert_eq!(strip(events(&recs)), strip(events(&hand_recs)), "events of {}", span.name);
}

// ---- expressions: an operator next to the fragment keeps its operand ----

macro_rules! expr_kind {
    ($n:ident, $plain:ident, $v:ident, $e:expr, $f:expr, $s:expr) => {
        #[instrument(fields(twice = $e * 2, len = $s.len()))]
        fn $n($v: u32) -> String {
            format!("{} {} {}", $e * 2, $f($v), $s.len())
        }
        fn $plain() -> String {
            let $v = 1;
            format!("{} {} {}", $e * 2, $f($v), $s.len())
        }
    };
}
expr_kind!(expr_frag, expr_plain, v, 1 + 1, |x| x + 10, v.to_string() + "ab");
#[instrument(fields(twice = (1 + 1) * 2, len = (v.to_string() + "ab").len()))]
fn expr_hand(v: u32) -> String {
    format!("{} {} {}", (1 + 1) * 2, (|x| x + 10)(v), (v.to_string() + "ab").len())
}

// ---- literals: as the level, the name, a bare name, and in the body ----

macro_rules! literal_kind {
    ($n:ident, $plain:ident, $l:literal, $name:literal, $neg:literal) => {
        #[instrument(level = $l, name = $name, ret(level = $l), err(level = $l))]
        fn $n() -> Result<i32, i32> {
            Ok($neg.abs())
        }
        fn $plain() -> Result<i32, i32> {
            Ok($neg.abs())
        }
    };
}
literal_kind!(literal_frag, literal_plain, "warn", "lit", -7i32);
#[instrument(level = "warn", name = "lit", ret(level = "warn"), err(level = "warn"))]
fn literal_hand() -> Result<i32, i32> {
    Ok((-7i32).abs())
}

macro_rules! bare_name {
    ($n:ident, $plain:ident, $name:literal, $lvl:expr, $t:literal) => {
        #[instrument($name, level = $lvl, target = $t)]
        fn $n() -> u8 {
            1
        }
        fn $plain() -> u8 {
            1
        }
    };
}
bare_name!(bare_frag, bare_plain, "bare", 2, "tgt");
#[instrument("bare", level = 2, target = "tgt")]
fn bare_hand() -> u8 {
    1
}

// ---- types and patterns in the signature ----

trait Area {
    fn area(&self) -> u32;
}
impl Area for u32 {
    fn area(&self) -> u32 {
        *self * 2
    }
}

macro_rules! ty_pat_kind {
    ($n:ident, $plain:ident, $s:ty, $d:ty, $p:pat, $q:pat, $y:ident, $skip:ident) => {
        #[instrument(skip($skip))]
        fn $n(s: $s, d: &$d, $p: (u8, u8)) -> u32 {
            let &$q = &1u32;
            $y += 1;
            s.len() as u32 + d.area() + $y
        }
        fn $plain() -> u32 {
            let (s, d): ($s, &$d) = ("ab", &3u32);
            let &$q = &1u32;
            $y += 1;
            s.len() as u32 + d.area() + $y
        }
    };
}
ty_pat_kind!(ty_frag, ty_plain, &str, dyn Area + Send, (a, b), mut y, y, d);
#[instrument(skip(d))]
fn ty_hand(s: &str, d: &(dyn Area + Send), (a, b): (u8, u8)) -> u32 {
    let _ = (a, b);
    let &(mut y) = &1u32;
    y += 1;
    s.len() as u32 + d.area() + y
}

// ---- paths, statements, items, blocks, visibility and attributes ----

fn triple(x: u32) -> u32 {
    x * 3
}

macro_rules! body_kinds {
    ($n:ident, $plain:ident, $p:path, $lvl:path, $s:stmt, $x:ident, $i:item, $b:block, $v:vis, $m:meta) => {
        // `$s;` is `$s` and an empty statement, with or without the
        // attribute.
        #[instrument(level = $lvl)]
        #[$m]
        #[allow(redundant_semicolons)]
        $v fn $n() -> u32 {
            $s;
            $i
            $p($x) + inner() + loop $b
        }
        #[allow(redundant_semicolons)]
        fn $plain() -> u32 {
            $s;
            $i
            $p($x) + inner() + loop $b
        }
    };
}
body_kinds!(body_frag, body_plain, triple, Level::DEBUG, let k = 2, k,
            fn inner() -> u32 { 5 }, { break 7 }, pub(crate), inline);
#[instrument(level = Level::DEBUG)]
#[inline]
pub(crate) fn body_hand() -> u32 {
    let k = 2;
    fn inner() -> u32 {
        5
    }
    triple(k) + inner() + loop {
        break 7;
    }
}

// A `let` statement fragment ends where its group does: what follows it
// without a `;` is the next statement, in every body form.
macro_rules! let_stmt_kinds {
    ($x:ident, $s:stmt, $t:stmt) => {
        #[instrument]
        fn let_stmt_sync($x: u8) -> u8 {
            $s
            $x
        }
        #[instrument(ret, err)]
        fn let_stmt_closure($x: u8) -> Result<u8, String> {
            $s
            ok()?;
            Ok($x)
        }
        #[instrument(ret)]
        async fn let_stmt_async($x: u8) -> u8 {
            $t
            $x
        }
    };
}
fn ok() -> Result<(), String> {
    Ok(())
}
let_stmt_kinds!(x, let x = x + 1, let x = { std::future::ready(()).await; x + 2 });
#[instrument]
fn let_stmt_sync_hand(x: u8) -> u8 {
    let x = x + 1;
    x
}
#[instrument(ret, err)]
fn let_stmt_closure_hand(x: u8) -> Result<u8, String> {
    let x = x + 1;
    ok()?;
    Ok(x)
}
#[instrument(ret)]
async fn let_stmt_async_hand(x: u8) -> u8 {
    let x = {
        std::future::ready(()).await;
        x + 2
    };
    x
}

// ---- the whole argument list as one fragment ----

macro_rules! meta_args {
    ($n:ident, $plain:ident, $m:meta, $tt:tt) => {
        #[instrument($m)]
        fn $n(a: u8, b: u8) -> u8 {
            a + b
        }
        #[instrument $tt]
        fn $plain(a: u8, b: u8) -> u8 {
            a + b
        }
    };
}
meta_args!(meta_frag, tt_frag, skip(a), (skip(b), fields(c = 1)));
#[instrument(skip(a))]
fn meta_hand(a: u8, b: u8) -> u8 {
    a + b
}
#[instrument(skip(b), fields(c = 1))]
fn tt_hand(a: u8, b: u8) -> u8 {
    a + b
}
fn add_plain() -> String {
    "3".into()
}

// ---- lifetimes, receivers and an async tail ----

#[derive(Debug)]
struct Holder(u8);

macro_rules! lifetime_kind {
    ($n:ident, $m:ident, $lt:lifetime, $self:ident) => {
        #[instrument]
        fn $n<$lt>(s: &$lt str) -> &$lt str {
            &s[1..]
        }
        impl Holder {
            #[instrument]
            fn $m<$lt>(&$self, s: &$lt str) -> &$lt str {
                &s[$self.0 as usize..]
            }
        }
    };
}
lifetime_kind!(lifetime_frag, method_frag, 'a, self);
#[instrument]
fn lifetime_hand<'a>(s: &'a str) -> &'a str {
    &s[1..]
}
impl Holder {
    #[instrument]
    fn method_hand<'a>(&self, s: &'a str) -> &'a str {
        &s[self.0 as usize..]
    }
}

macro_rules! async_tail {
    ($n:ident, $plain:ident, $x:ident, $s:stmt, $b:block) => {
        #[instrument]
        #[allow(redundant_semicolons)]
        fn $n($x: u8) -> impl std::future::Future<Output = u8> {
            $s;
            async move $b
        }
        fn $plain() -> impl std::future::Future<Output = u8> {
            async move $b
        }
    };
}
async_tail!(async_frag, async_plain, x, let _ = x, { 4 });
#[instrument]
fn async_hand(x: u8) -> impl std::future::Future<Output = u8> {
    let _ = x;
    async move { 4 }
}

// The value at the tail written by the macro's caller, the attribute by the
// macro, and the other way round: the result the wrapping binds is still
// its own.
macro_rules! caller_tail {
    ($n:ident, $x:ident) => {
        #[instrument(ret)]
        fn $n($x: u32) -> u32 {
            let _k = 1;
            $x
        }
    };
}
caller_tail!(caller_tail_frag, v);
macro_rules! caller_expr_tail {
    ($n:ident, $x:ident, $e:expr) => {
        #[instrument(ret)]
        fn $n($x: u32) -> u32 {
            let _k = 1;
            $e
        }
    };
}
caller_expr_tail!(caller_expr_tail_frag, v, v + 1);
macro_rules! caller_attr {
    (#[$m:meta] $n:ident) => {
        #[$m]
        fn $n(v: u32) -> u32 {
            let w = v + 1;
            w
        }
    };
}
caller_attr!(#[instrument(ret)] caller_attr_frag);
#[instrument(ret)]
fn caller_tail_hand(v: u32) -> u32 {
    let _k = 1;
    v
}
#[instrument(ret)]
fn caller_attr_hand(v: u32) -> u32 {
    let w = v + 1;
    w
}

#[test]
fn every_fragment_kind_behaves_as_written_by_hand() {
    same(|| caller_tail_frag(3).to_string(), || "3".into(), || caller_tail_hand(3).to_string());
    same(|| caller_attr_frag(3).to_string(), || "4".into(), || caller_attr_hand(3).to_string());
    same(|| caller_expr_tail_frag(3).to_string(), || "4".into(), || caller_attr_hand(3).to_string());
    same(|| expr_frag(1), expr_plain, || expr_hand(1));
    same(|| format!("{:?}", literal_frag()), || format!("{:?}", literal_plain()), || format!("{:?}", literal_hand()));
    same(|| bare_frag().to_string(), || bare_plain().to_string(), || bare_hand().to_string());
    same(|| ty_frag("ab", &3, (1, 2)).to_string(), || ty_plain().to_string(), || ty_hand("ab", &3, (1, 2)).to_string());
    same(|| body_frag().to_string(), || body_plain().to_string(), || body_hand().to_string());
    same(|| meta_frag(1, 2).to_string(), add_plain, || meta_hand(1, 2).to_string());
    same(|| let_stmt_sync(1).to_string(), || "2".into(), || let_stmt_sync_hand(1).to_string());
    same(
        || format!("{:?}", let_stmt_closure(1)),
        || "Ok(2)".into(),
        || format!("{:?}", let_stmt_closure_hand(1)),
    );
    same(
        || block_on(let_stmt_async(1)).to_string(),
        || "3".into(),
        || block_on(let_stmt_async_hand(1)).to_string(),
    );
    same(|| tt_frag(1, 2).to_string(), add_plain, || tt_hand(1, 2).to_string());
    same(|| lifetime_frag("xyz").to_string(), || "yz".into(), || lifetime_hand("xyz").to_string());
    same(
        || Holder(1).method_frag("xyz").to_string(),
        || "yz".into(),
        || Holder(1).method_hand("xyz").to_string(),
    );
    same(
        || block_on(async_frag(1)).to_string(),
        || block_on(async_plain()).to_string(),
        || block_on(async_hand(1)).to_string(),
    );
}

// The future-returning shape is still recognised: the span is made when the
// function is called and entered only when the future runs, as for the
// hand-written function.
#[test]
fn async_tail_fragment_is_instrumented_inside_the_future() {
    fn first_records<F: std::future::Future<Output = u8>>(f: fn(u8) -> F) -> Vec<String> {
        let (_, recs) = capture(|| {
            let fut = f(1);
            kestrin::event!(Level::INFO, made = true);
            block_on(fut)
        });
        common::shape(&recs)[..2].to_vec()
    }
    assert_eq!(first_records(async_frag), ["new 1", "event made in None"]);
    assert_eq!(first_records(async_frag), first_records(async_hand));
}

#[test]
fn fragment_values_are_recorded_as_written() {
    let (value, span, _) = run(|| expr_frag(1));
    assert_eq!(value, "4 11 3");
    assert_eq!(
        span.fields,
        common::fields(&[("v", "1"), ("twice", "4"), ("len", "3")])
    );
    // A `&str` type fragment is recorded natively, not through `Debug`.
    let (_, span, _) = run(|| ty_frag("ab", &3, (1, 2)));
    assert_eq!(span.fields, common::fields(&[("s", "ab"), ("a", "1"), ("b", "2")]));
    let (value, span, recs) = run(literal_frag);
    assert_eq!(value, Ok(7));
    assert_eq!((span.name.as_str(), span.level), ("lit", Level::WARN));
    assert_eq!(events(&recs)[0].0, Level::WARN);
    let (_, span, _) = run(bare_frag);
    assert_eq!((span.name.as_str(), span.target.as_str(), span.level), ("bare", "tgt", Level::DEBUG));
}
