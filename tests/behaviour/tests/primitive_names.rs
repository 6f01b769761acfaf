//! Parameters whose types are named like natively recorded ones: the
//! runtime's own types record natively, anything else through `Debug`.
#![deny(warnings)]

mod common;

use common::{fields, only_span};
use kestrin::instrument;
use kestrin::testing::capture;
use std::fmt::Debug;
use std::num::Wrapping;

mod own_types {
    use kestrin::instrument;

    #[derive(Debug)]
    pub struct String(pub u8);

    #[allow(non_camel_case_types)]
    #[derive(Debug)]
    pub struct bool(pub u8);

    #[derive(Debug)]
    pub struct Wrapping(pub u8);

    #[instrument]
    pub fn own(s: String, b: bool, w: Wrapping, r: &String) -> u8 {
        s.0 + b.0 + w.0 + r.0
    }
}

#[derive(Debug)]
struct Opaque(u8);

#[instrument]
fn runtime_types(w: Wrapping<Opaque>, n: Wrapping<u8>, s: &str, i: i64, o: String, f: &mut f32) -> u8 {
    w.0 .0 + n.0 + s.len() as u8 + i as u8 + o.len() as u8 + *f as u8
}

#[instrument]
fn generic<T: Debug>(w: Wrapping<T>) -> Wrapping<T> {
    w
}

#[test]
fn own_types_named_like_native_ones_record_through_debug() {
    use own_types::*;
    let (sum, recs) = capture(|| own(String(1), bool(2), Wrapping(3), &String(4)));
    assert_eq!(sum, 10);
    assert_eq!(
        only_span(&recs).fields,
        fields(&[("s", "String(1)"), ("b", "bool(2)"), ("w", "Wrapping(3)"), ("r", "String(4)")])
    );
}

#[test]
fn runtime_types_record_natively_and_the_rest_through_debug() {
    let mut f = 2.5f32;
    let (sum, recs) = capture(|| runtime_types(Wrapping(Opaque(4)), Wrapping(5), "x", 3, "yz".into(), &mut f));
    assert_eq!(sum, 4 + 5 + 1 + 3 + 2 + 2);
    // Native strings come out unquoted; `Wrapping` prints its content.
    assert_eq!(
        only_span(&recs).fields,
        fields(&[("w", "Opaque(4)"), ("n", "5"), ("s", "x"), ("i", "3"), ("o", "yz"), ("f", "2.5")])
    );
    let (_, recs) = capture(|| generic(Wrapping("q")));
    assert_eq!(only_span(&recs).fields, fields(&[("w", "\"q\"")]));
}
