//! An edition-2024 crate: a `const { .. }` block as a field value.
#![deny(warnings)]

use kestrin::instrument;
use kestrin::testing::{capture, Record};

#[instrument(fields(c = const { 1 + 2 }, d = const { 4 } + x))]
fn with_const(x: u8) -> u8 {
    x + const { 3 }
}

#[test]
fn const_block_field_values() {
    let (value, records) = capture(|| with_const(1));
    assert_eq!(value, 4);
    let fields = records.iter().find_map(|r| match r {
        Record::NewSpan { fields, .. } => Some(fields.clone()),
        _ => None,
    });
    let expected: Vec<(String, Option<String>)> =
        [("x", "1"), ("c", "3"), ("d", "5")].iter().map(|(k, v)| (k.to_string(), Some(v.to_string()))).collect();
    assert_eq!(fields, Some(expected));
}
