//! Helpers shared by the runtime's tests.
#![allow(dead_code)]

use kestrin::testing::Record;

/// Builds expected fields from string pairs.
pub fn fields(pairs: &[(&str, Option<&str>)]) -> Vec<(String, Option<String>)> {
    pairs
        .iter()
        .map(|(name, value)| (name.to_string(), value.map(str::to_string)))
        .collect()
}

/// The fields of the only span or event among `records`.
pub fn only_fields(records: &[Record]) -> Vec<(String, Option<String>)> {
    let found: Vec<_> = records
        .iter()
        .filter_map(|record| match record {
            Record::NewSpan { fields, .. } | Record::Event { fields, .. } => Some(fields.clone()),
            _ => None,
        })
        .collect();
    assert_eq!(found.len(), 1, "expected one span or event in {records:#?}");
    found.into_iter().next().unwrap()
}

/// The id of the `index`-th span created among `records`.
pub fn span_id(records: &[Record], index: usize) -> u64 {
    records
        .iter()
        .filter_map(|record| match record {
            Record::NewSpan { id, .. } => Some(*id),
            _ => None,
        })
        .nth(index)
        .expect("no such span")
}
