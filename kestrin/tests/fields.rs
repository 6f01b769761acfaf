//! Field syntax of `span!` and `event!`, value rendering, evaluation rules.

mod common;

use std::cell::Cell;
use std::num::{
    NonZeroI128, NonZeroI16, NonZeroI32, NonZeroI64, NonZeroI8, NonZeroIsize, NonZeroU128,
    NonZeroU16, NonZeroU32, NonZeroU64, NonZeroU8, NonZeroUsize, Wrapping,
};

use common::{fields, only_fields};
use kestrin::testing::{capture, capture_at, Record};
use kestrin::{event, span, Level};

const KEY: &str = "braced.key";

#[derive(Debug)]
struct Point {
    x: i32,
}

impl std::fmt::Display for Point {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        write!(f, "<{}>", self.x)
    }
}

#[test]
fn every_field_form_in_written_order() {
    let point = Point { x: 3 };
    let name = String::from("n");
    let (_, records) = capture(|| {
        span!(
            Level::INFO,
            "forms",
            plain = 1u8,
            disp = %point,
            dbg = ?point,
            %name,
            ?point,
            name,
            point.x,
            a.b.c = "dotted",
            ?point.x,
            %point.x,
            { KEY } = 5i64,
            { KEY } = %point,
            { KEY } = ?name,
            later = kestrin::field::Empty,
            dbg_fn = kestrin::field::debug(&name),
            disp_fn = kestrin::field::display(&point),
        );
    });
    assert_eq!(
        only_fields(&records),
        fields(&[
            ("plain", Some("1")),
            ("disp", Some("<3>")),
            ("dbg", Some("Point { x: 3 }")),
            ("name", Some("n")),
            ("point", Some("Point { x: 3 }")),
            ("name", Some("n")),
            ("point.x", Some("3")),
            ("a.b.c", Some("dotted")),
            ("point.x", Some("3")),
            ("point.x", Some("3")),
            ("braced.key", Some("5")),
            ("braced.key", Some("<3>")),
            ("braced.key", Some("\"n\"")),
            ("later", None),
            ("dbg_fn", Some("\"n\"")),
            ("disp_fn", Some("<3>")),
        ])
    );
}

#[test]
fn keyword_names_and_self_paths() {
    struct Handler {
        name: String,
    }
    impl Handler {
        fn run(&self) -> Vec<Record> {
            let x = 5u32;
            let e = "boom";
            capture(|| {
                span!(Level::INFO, "run", self.name, r#type = "t", self.name = %self.name);
                event!(Level::ERROR, error = %e);
                event!(Level::INFO, return = ?x);
                event!(Level::INFO, r#return = x, type = 1u8);
            })
            .1
        }
    }
    let records = Handler { name: "h".into() }.run();
    let all: Vec<_> = records
        .iter()
        .filter_map(|r| match r {
            Record::NewSpan { fields, .. } | Record::Event { fields, .. } => Some(fields.clone()),
            _ => None,
        })
        .collect();
    assert_eq!(
        all,
        vec![
            fields(&[
                ("self.name", Some("h")),
                ("type", Some("t")),
                ("self.name", Some("h"))
            ]),
            fields(&[("error", Some("boom"))]),
            fields(&[("return", Some("5"))]),
            fields(&[("return", Some("5")), ("type", Some("1"))]),
        ]
    );
}

#[test]
fn trailing_comma_and_no_fields() {
    let (_, records) = capture(|| {
        span!(Level::INFO, "a");
        span!(Level::INFO, "b",);
        span!(Level::INFO, "c", x = 1u8,);
        event!(Level::INFO);
        event!(Level::INFO,);
        event!(Level::INFO, y = 2u8,);
    });
    let field_lists: Vec<_> = records
        .iter()
        .filter_map(|r| match r {
            Record::NewSpan { fields, .. } | Record::Event { fields, .. } => Some(fields.clone()),
            _ => None,
        })
        .collect();
    assert_eq!(
        field_lists,
        vec![
            vec![],
            vec![],
            fields(&[("x", Some("1"))]),
            vec![],
            vec![],
            fields(&[("y", Some("2"))]),
        ]
    );
}

#[test]
fn native_values_render_through_display() {
    let mut counter = 7u32;
    let counter_ref = &mut counter;
    let text = String::from("owned");
    let nested: &&str = &"nested";
    let (_, records) = capture(|| {
        span!(
            Level::INFO,
            "natives",
            b = true,
            s = "str",
            st = text,
            u8v = u8::MAX,
            i8v = i8::MIN,
            u16v = u16::MAX,
            i16v = i16::MIN,
            u32v = u32::MAX,
            i32v = i32::MIN,
            u64v = u64::MAX,
            i64v = i64::MIN,
            u128v = u128::MAX,
            i128v = i128::MIN,
            usizev = 9usize,
            isizev = -9isize,
            f32v = 1.1f32,
            f64v = -2.5f64,
            nz_u8 = NonZeroU8::new(1).unwrap(),
            nz_i8 = NonZeroI8::new(-1).unwrap(),
            nz_u16 = NonZeroU16::new(2).unwrap(),
            nz_i16 = NonZeroI16::new(-2).unwrap(),
            nz_u32 = NonZeroU32::new(3).unwrap(),
            nz_i32 = NonZeroI32::new(-3).unwrap(),
            nz_u64 = NonZeroU64::new(4).unwrap(),
            nz_i64 = NonZeroI64::new(-4).unwrap(),
            nz_u128 = NonZeroU128::new(u128::MAX).unwrap(),
            nz_i128 = NonZeroI128::new(i128::MIN).unwrap(),
            nz_usize = NonZeroUsize::new(5).unwrap(),
            nz_isize = NonZeroIsize::new(-5).unwrap(),
            wrapping = Wrapping(6u8),
            wrapping_ref = Wrapping(&text),
            mut_ref = counter_ref,
            ref_ref = nested,
        );
    });
    assert_eq!(
        only_fields(&records),
        fields(&[
            ("b", Some("true")),
            ("s", Some("str")),
            ("st", Some("owned")),
            ("u8v", Some("255")),
            ("i8v", Some("-128")),
            ("u16v", Some("65535")),
            ("i16v", Some("-32768")),
            ("u32v", Some("4294967295")),
            ("i32v", Some("-2147483648")),
            ("u64v", Some("18446744073709551615")),
            ("i64v", Some("-9223372036854775808")),
            ("u128v", Some("340282366920938463463374607431768211455")),
            ("i128v", Some("-170141183460469231731687303715884105728")),
            ("usizev", Some("9")),
            ("isizev", Some("-9")),
            ("f32v", Some("1.1")),
            ("f64v", Some("-2.5")),
            ("nz_u8", Some("1")),
            ("nz_i8", Some("-1")),
            ("nz_u16", Some("2")),
            ("nz_i16", Some("-2")),
            ("nz_u32", Some("3")),
            ("nz_i32", Some("-3")),
            ("nz_u64", Some("4")),
            ("nz_i64", Some("-4")),
            ("nz_u128", Some("340282366920938463463374607431768211455")),
            ("nz_i128", Some("-170141183460469231731687303715884105728")),
            ("nz_usize", Some("5")),
            ("nz_isize", Some("-5")),
            ("wrapping", Some("6")),
            ("wrapping_ref", Some("owned")),
            ("mut_ref", Some("7")),
            ("ref_ref", Some("nested")),
        ])
    );
    // The mutable reference was only borrowed by the macro.
    *counter_ref += 1;
    assert_eq!(counter, 8);
}

#[test]
fn values_are_borrowed_not_moved() {
    let owned = String::from("kept");
    let list = vec![1, 2];
    let (_, records) = capture(|| {
        span!(Level::INFO, "borrow", owned, list = ?list, again = %owned);
        event!(Level::INFO, owned = owned, ?list);
    });
    // Both non-Copy values are still usable here.
    assert_eq!(owned, "kept");
    assert_eq!(list, [1, 2]);
    assert_eq!(records.len(), 3); // new span, event, close
}

#[test]
fn disabled_level_evaluates_no_value() {
    let evaluated = Cell::new(0);
    let value = || {
        evaluated.set(evaluated.get() + 1);
        1u8
    };
    let (span, records) = capture_at(Level::WARN, || {
        let span =
            span!(Level::INFO, "quiet", a = value(), b = %value(), c = ?value(), { KEY } = value());
        event!(Level::DEBUG, a = value(), b = ?value());
        span
    });
    assert_eq!(evaluated.get(), 0);
    assert!(span.is_disabled());
    assert_eq!(span.id(), None);
    assert!(records.is_empty());

    // Without any subscriber nothing is enabled either.
    let span = span!(Level::ERROR, "none", a = value());
    event!(Level::ERROR, a = value());
    assert!(span.is_disabled());
    assert_eq!(evaluated.get(), 0);
}

#[test]
fn enabled_value_is_evaluated_once_in_order() {
    let order = std::cell::RefCell::new(Vec::new());
    let next = |tag: &'static str| {
        order.borrow_mut().push(tag);
        tag
    };
    let (_, records) = capture(|| {
        span!(Level::INFO, "once", a = next("a"), b = %next("b"), c = ?next("c"));
        event!(Level::INFO, d = next("d"));
    });
    assert_eq!(*order.borrow(), ["a", "b", "c", "d"]);
    assert_eq!(records.len(), 3);
}

#[test]
fn many_fields_in_one_span() {
    let v = 1u8;
    let (_, records) = capture(|| {
        span!(
            Level::INFO, "wide",
            f00 = v, f01 = %v, f02 = ?v, f03 = v, f04 = v, f05 = v, f06 = v, f07 = v, f08 = v, f09 = v,
            f10 = v, f11 = %v, f12 = ?v, f13 = v, f14 = v, f15 = v, f16 = v, f17 = v, f18 = v, f19 = v,
            f20 = v, f21 = %v, f22 = ?v, f23 = v, f24 = v, f25 = v, f26 = v, f27 = v, f28 = v, f29 = v,
            f30 = v, f31 = %v, f32 = ?v, f33 = v, f34 = v, f35 = v, f36 = v, f37 = v, f38 = v, f39 = v,
            f40 = v, f41 = %v, f42 = ?v, f43 = v, f44 = v, f45 = v, f46 = v, f47 = v, f48 = v, f49 = v,
            f50 = v, f51 = %v, f52 = ?v, f53 = v, f54 = v, f55 = v, f56 = v, f57 = v, f58 = v, f59 = v,
            f60 = v, f61 = %v, f62 = ?v, f63 = v, f64 = v, f65 = v, f66 = v, f67 = v, f68 = v, f69 = v,
            f70 = v, f71 = %v, f72 = ?v, f73 = v, f74 = v, f75 = v, f76 = v, f77 = v, f78 = v, f79 = v,
            f80 = v, f81 = %v, f82 = ?v, f83 = v, f84 = v, f85 = v, f86 = v, f87 = v, f88 = v, f89 = v,
            f90 = v, f91 = %v, f92 = ?v, f93 = v, f94 = v, f95 = v, f96 = v, f97 = v, f98 = v, f99 = v,
        );
    });
    let expected: Vec<_> = (0..100)
        .map(|i| (format!("f{i:02}"), Some("1".to_string())))
        .collect();
    assert_eq!(only_fields(&records), expected);
}

#[test]
fn long_runs_of_plain_fields_keep_their_order() {
    // Runs of plain fields are expanded several at a time; the shapes that
    // `#[instrument]` writes for parameters must come out in order.
    let (a, b, c) = (1u8, vec![2u8], "three");
    let (_, records) = capture(|| {
        span!(
            target: module_path!(), ::kestrin::Level::INFO, "params",
            a = a, b = ::kestrin::field::debug(&b), c = c, d.e = a, w = ::kestrin::field::Empty,
            r#type = c, self_like.name = c, g = a, h = a, i = %c, j = a, k = a,
        );
    });
    assert_eq!(
        only_fields(&records),
        fields(&[
            ("a", Some("1")),
            ("b", Some("[2]")),
            ("c", Some("three")),
            ("d.e", Some("1")),
            ("w", None),
            ("type", Some("three")),
            ("self_like.name", Some("three")),
            ("g", Some("1")),
            ("h", Some("1")),
            ("i", Some("three")),
            ("j", Some("1")),
            ("k", Some("1")),
        ])
    );
}

#[test]
fn emitted_shapes_record_names_values_and_targets() {
    // The shapes `#[instrument]` writes, each taken by a one-step arm.
    let (a, b, e) = (1u8, vec![2u8], "bad");
    let (_, records) = capture(|| {
        span!(target: "t", Level::INFO, "bare");
        span!(target: "t", Level::INFO, "trailing",);
        span!(target: "t", Level::INFO, "plain", a = a, r#type = ::kestrin::field::debug(&b), w = ::kestrin::field::Empty,);
        event!(target: "t", Level::INFO, return = ?b);
        event!(target: "t", Level::INFO, error = %e,);
        event!(target: "t", Level::INFO, a = a, r#ref = e);
        event!(target: "t", Level::INFO);
    });
    let seen: Vec<_> = records
        .iter()
        .filter_map(|r| match r {
            Record::NewSpan { target, fields, .. } | Record::Event { target, fields, .. } => {
                Some((target.as_str(), fields.clone()))
            }
            _ => None,
        })
        .collect();
    assert_eq!(
        seen,
        vec![
            ("t", vec![]),
            ("t", vec![]),
            (
                "t",
                fields(&[("a", Some("1")), ("type", Some("[2]")), ("w", None)])
            ),
            ("t", fields(&[("return", Some("[2]"))])),
            ("t", fields(&[("error", Some("bad"))])),
            ("t", fields(&[("a", Some("1")), ("ref", Some("bad"))])),
            ("t", vec![]),
        ]
    );
}
