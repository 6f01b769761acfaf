//! Helpers for reading what `kestrin::testing` recorded.
#![allow(dead_code)]

use kestrin::testing::Record;
use kestrin::Level;

/// A created span, flattened for comparisons.
#[derive(Debug, Clone, PartialEq)]
pub struct NewSpan {
    pub id: u64,
    pub name: String,
    pub target: String,
    pub level: Level,
    pub parent: Option<u64>,
    pub fields: Vec<(String, Option<String>)>,
}

pub fn new_spans(records: &[Record]) -> Vec<NewSpan> {
    records
        .iter()
        .filter_map(|r| match r {
            Record::NewSpan { id, name, target, level, parent, fields } => Some(NewSpan {
                id: *id,
                name: name.clone(),
                target: target.clone(),
                level: *level,
                parent: *parent,
                fields: fields.clone(),
            }),
            _ => None,
        })
        .collect()
}

/// The one span a capture created.
pub fn only_span(records: &[Record]) -> NewSpan {
    let spans = new_spans(records);
    assert_eq!(spans.len(), 1, "expected one span in {records:#?}");
    spans.into_iter().next().unwrap()
}

/// `[("a", "1"), ...]` as owned field pairs with values.
pub fn fields(pairs: &[(&str, &str)]) -> Vec<(String, Option<String>)> {
    pairs.iter().map(|(k, v)| (k.to_string(), Some(v.to_string()))).collect()
}

/// An event as (level, span, fields).
pub type EventRecord = (Level, Option<u64>, Vec<(String, Option<String>)>);

pub fn events(records: &[Record]) -> Vec<EventRecord> {
    records
        .iter()
        .filter_map(|r| match r {
            Record::Event { level, span, fields, .. } => Some((*level, *span, fields.clone())),
            _ => None,
        })
        .collect()
}

/// The records with span creation reduced to `NewSpan` ids: the shape of
/// enter / exit / event ordering.
pub fn shape(records: &[Record]) -> Vec<String> {
    records
        .iter()
        .map(|r| match r {
            Record::NewSpan { id, .. } => format!("new {id}"),
            Record::Enter(id) => format!("enter {id}"),
            Record::Exit(id) => format!("exit {id}"),
            Record::Close(id) => format!("close {id}"),
            Record::Event { span, fields, .. } => {
                let first = fields.first().map(|f| f.0.clone()).unwrap_or_default();
                format!("event {first} in {span:?}")
            }
            Record::FollowsFrom { span, cause } => format!("follows {span} {cause}"),
            Record::Recorded { span, .. } => format!("recorded {span}"),
        })
        .collect()
}
