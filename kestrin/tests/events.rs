//! Events with a message, and the per-level shorthands of `event!` and
//! `span!`, as the recording subscriber receives them.

mod common;

use common::fields;
use kestrin::testing::{capture, capture_at, Record};
use kestrin::{
    debug, debug_span, error, error_span, event, info, info_span, span, trace, trace_span, warn,
    warn_span, Level,
};

/// An event as (level, target, parent, fields).
type Seen = (Level, String, Option<u64>, kestrin::testing::Fields);

/// Every event among `records`.
fn events(records: &[Record]) -> Vec<Seen> {
    records
        .iter()
        .filter_map(|record| match record {
            Record::Event {
                level,
                target,
                span,
                fields,
            } => Some((*level, target.clone(), *span, fields.clone())),
            _ => None,
        })
        .collect()
}

#[test]
fn the_message_is_the_field_message_after_the_fields_written_before_it() {
    let module = module_path!().to_owned();
    let (_, records) = capture(|| {
        let id = 7;
        let url = "https://example.org";
        event!(Level::INFO, "user {} logged in", id);
        event!(Level::WARN, attempts = 3, "retrying {}", url);
        event!(Level::WARN, ?url, %id, "inline {url} and {id:>3}",);
        event!(target: "net", Level::ERROR, "plain");
        event!(Level::INFO, message = "as a field", n = 1);
        event!(Level::DEBUG, a.b = 1, "{}{}", 1, 2);
    });
    let message = |text: &str| ("message", Some(text.to_owned()));
    let expect = |pairs: &[(&str, Option<String>)]| -> Vec<(String, Option<String>)> {
        pairs
            .iter()
            .map(|(n, v)| (n.to_string(), v.clone()))
            .collect()
    };
    assert_eq!(
        events(&records),
        vec![
            (
                Level::INFO,
                module.clone(),
                None,
                expect(&[message("user 7 logged in")])
            ),
            (
                Level::WARN,
                module.clone(),
                None,
                expect(&[
                    ("attempts", Some("3".into())),
                    message("retrying https://example.org")
                ])
            ),
            (
                Level::WARN,
                module.clone(),
                None,
                expect(&[
                    ("url", Some("\"https://example.org\"".into())),
                    ("id", Some("7".into())),
                    message("inline https://example.org and   7")
                ])
            ),
            (
                Level::ERROR,
                "net".to_owned(),
                None,
                expect(&[message("plain")])
            ),
            (
                Level::INFO,
                module.clone(),
                None,
                fields(&[("message", Some("as a field")), ("n", Some("1"))])
            ),
            (
                Level::DEBUG,
                module,
                None,
                expect(&[("a.b", Some("1".into())), message("12")])
            ),
        ]
    );
}

#[test]
fn a_disabled_message_is_not_formatted() {
    struct Loud;
    impl std::fmt::Display for Loud {
        fn fmt(&self, _: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
            panic!("formatted while disabled")
        }
    }
    let mut evaluated = false;
    let (_, records) = capture_at(Level::INFO, || {
        debug!("{}", Loud);
        trace!(
            n = {
                evaluated = true;
                1
            },
            "{}",
            Loud
        );
    });
    assert!(records.is_empty());
    assert!(!evaluated);
}

#[test]
fn event_shorthands_take_the_forms_of_event() {
    let (_, records) = capture(|| {
        let outer = span!(Level::INFO, "outer");
        let _entered = outer.enter();
        trace!("t {}", 1);
        debug!(n = 2);
        info!(target: "custom", "in {}", "custom");
        warn!(parent: None, "root");
        error!(target: "custom", parent: &outer, code = 5, "failed");
        info!();
        info!(target: "custom");
    });
    let outer = common::span_id(&records, 0);
    let module = module_path!();
    assert_eq!(
        events(&records),
        vec![
            (
                Level::TRACE,
                module.to_owned(),
                Some(outer),
                fields(&[("message", Some("t 1"))])
            ),
            (
                Level::DEBUG,
                module.to_owned(),
                Some(outer),
                fields(&[("n", Some("2"))])
            ),
            (
                Level::INFO,
                "custom".to_owned(),
                Some(outer),
                fields(&[("message", Some("in custom"))])
            ),
            (
                Level::WARN,
                module.to_owned(),
                None,
                fields(&[("message", Some("root"))])
            ),
            (
                Level::ERROR,
                "custom".to_owned(),
                Some(outer),
                fields(&[("code", Some("5")), ("message", Some("failed"))])
            ),
            (Level::INFO, module.to_owned(), Some(outer), vec![]),
            (Level::INFO, "custom".to_owned(), Some(outer), vec![]),
        ]
    );
}

#[test]
fn span_shorthands_take_the_forms_of_span() {
    let (_, records) = capture(|| {
        let root = trace_span!("root");
        let _entered = root.enter();
        drop(debug_span!("debug", n = 1));
        drop(info_span!(target: "custom", "info", ?root));
        drop(warn_span!(parent: None, "warn"));
        drop(error_span!(target: "custom", parent: &root, "error", a = 1, b = "x",));
    });
    let root = common::span_id(&records, 0);
    let module = module_path!();
    let spans: Vec<_> = records
        .iter()
        .filter_map(|record| match record {
            Record::NewSpan {
                name,
                target,
                level,
                parent,
                fields,
                ..
            } => Some((
                name.as_str(),
                target.as_str(),
                *level,
                *parent,
                fields.len(),
            )),
            _ => None,
        })
        .collect();
    assert_eq!(
        spans,
        [
            ("root", module, Level::TRACE, None, 0),
            ("debug", module, Level::DEBUG, Some(root), 1),
            ("info", "custom", Level::INFO, Some(root), 1),
            ("warn", module, Level::WARN, None, 0),
            ("error", "custom", Level::ERROR, Some(root), 2),
        ]
    );
}
