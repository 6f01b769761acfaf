//! An edition-2015 crate: `async`, `await`, `dyn` and `try` are plain
//! identifiers, as function names and parameters.
#![deny(warnings)]

extern crate kestrin;

use kestrin::instrument;
use kestrin::testing::{capture, Record};

#[instrument]
fn async(x: u8) -> u8 {
    x
}

#[instrument]
fn dyn() -> u8 {
    1
}

#[instrument(fields(sum = async + try))]
fn params(async: u8, await: u8, dyn: u8, try: u8) -> u8 {
    async + await + dyn + try
}

#[instrument(skip(async, await, dyn))]
fn skipped(async: u8, await: u8, dyn: u8, try: u8) -> u8 {
    async + await + dyn + try
}

fn spans(records: &[Record]) -> Vec<(String, Vec<(String, Option<String>)>)> {
    records
        .iter()
        .filter_map(|r| match *r {
            Record::NewSpan { ref name, ref fields, .. } => Some((name.clone(), fields.clone())),
            _ => None,
        })
        .collect()
}

fn pairs(p: &[(&str, &str)]) -> Vec<(String, Option<String>)> {
    p.iter().map(|&(k, v)| (k.to_string(), Some(v.to_string()))).collect()
}

#[test]
fn edition_2015_names_are_recorded_and_skipped() {
    let (values, records) = capture(|| (async(7), dyn(), params(1, 2, 3, 4), skipped(1, 2, 3, 4)));
    assert_eq!(values, (7, 1, 10, 10));
    assert_eq!(
        spans(&records),
        vec![
            ("async".to_string(), pairs(&[("x", "7")])),
            ("dyn".to_string(), vec![]),
            (
                "params".to_string(),
                pairs(&[("async", "1"), ("await", "2"), ("dyn", "3"), ("try", "4"), ("sum", "5")])
            ),
            ("skipped".to_string(), pairs(&[("try", "4")])),
        ]
    );
}

// The wrapping's forms in a 2015 crate: a labelled block for the body's own
// `return`s, a closure for `?`.
#[instrument(ret)]
fn early(x: u8) -> u8 {
    if x == 0 {
        return 1;
    }
    x
}

#[instrument(ret, err)]
#[allow(deprecated)]
fn checked(x: u8) -> Result<u8, String> {
    let y = try!(x.checked_add(1).ok_or("overflow".to_string()));
    let z = y.checked_add(1).ok_or("overflow".to_string())?;
    Ok(z)
}

#[test]
fn edition_2015_bodies_keep_their_exits() {
    let (values, records) = capture(|| (early(0), early(2), checked(1), checked(255)));
    assert_eq!(values, (1, 2, Ok(3), Err("overflow".to_string())));
    let events = records.iter().filter(|r| match **r {
        Record::Event { .. } => true,
        _ => false,
    });
    assert_eq!(events.count(), 4);
}
