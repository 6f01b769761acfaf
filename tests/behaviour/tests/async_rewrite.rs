//! Functions that return a future built in their body: the span belongs to
//! the future's work, not to the call that builds it.

use std::future::Future;
use std::pin::Pin;

use kestrin::testing::{block_on, capture, yield_now, Fields, Record};
use kestrin::{event, instrument, Level};

/// One line per record: spans by name with their fields, events with their
/// fields and the name of the span they were emitted in (`-` for none).
fn summary(records: &[Record]) -> Vec<String> {
    fn text(fields: &Fields) -> String {
        let pairs: Vec<String> = fields
            .iter()
            .map(|(k, v)| format!("{k}={}", v.as_deref().unwrap_or("")))
            .collect();
        pairs.join(" ")
    }
    let mut names = std::collections::HashMap::new();
    let mut out = Vec::new();
    for r in records {
        out.push(match r {
            Record::NewSpan { id, name, fields, .. } => {
                names.insert(*id, name.clone());
                format!("new {name} {}", text(fields)).trim_end().to_owned()
            }
            Record::Enter(id) => format!("enter {}", names[id]),
            Record::Exit(id) => format!("exit {}", names[id]),
            Record::Close(id) => format!("close {}", names[id]),
            Record::Event { level, span, fields, .. } => {
                let within = span.as_ref().map_or("-", |id| names[id].as_str());
                format!("event {level:?} {} @{within}", text(fields))
            }
            other => format!("{other:?}"),
        });
    }
    out
}

#[instrument]
fn tail_block(a: u32) -> impl Future<Output = u32> {
    event!(Level::INFO, at = "call");
    async move {
        event!(Level::INFO, at = "before");
        yield_now().await;
        event!(Level::INFO, at = "after");
        a + 1
    }
}

#[instrument(ret)]
fn pinned_ret(a: u32) -> Pin<Box<dyn Future<Output = u32>>> {
    event!(Level::INFO, at = "call");
    Box::pin(async move {
        yield_now().await;
        a * 2
    })
}

#[instrument(err, level = "debug")]
fn pinned_err(fail: bool) -> Pin<Box<dyn Future<Output = Result<u32, String>>>> {
    Box::pin(async move {
        yield_now().await;
        if fail {
            Err("boom".to_owned())
        } else {
            Ok(7)
        }
    })
}

/// Builds the future, marks the moment, then runs it.
fn build_then_run<F: Future>(build: impl FnOnce() -> F) -> (F::Output, Vec<String>) {
    let (output, records) = capture(|| {
        let future = build();
        event!(Level::INFO, at = "built");
        block_on(future)
    });
    (output, summary(&records))
}

#[test]
fn tail_async_block_gets_its_span_when_first_polled() {
    let (output, lines) = build_then_run(|| tail_block(1));
    assert_eq!(output, 2);
    assert_eq!(
        lines,
        [
            "event INFO at=call @-",
            "event INFO at=built @-",
            "new tail_block a=1",
            "enter tail_block",
            "event INFO at=before @tail_block",
            "exit tail_block",
            "enter tail_block",
            "event INFO at=after @tail_block",
            "exit tail_block",
            "close tail_block",
        ]
    );
}

#[test]
fn pinned_block_emits_its_result_events_inside_the_span() {
    let (output, lines) = build_then_run(|| pinned_ret(4));
    assert_eq!(output, 8);
    assert_eq!(
        lines,
        [
            "event INFO at=call @-",
            "event INFO at=built @-",
            "new pinned_ret a=4",
            "enter pinned_ret",
            "exit pinned_ret",
            "enter pinned_ret",
            "event INFO return=8 @pinned_ret",
            "exit pinned_ret",
            "close pinned_ret",
        ]
    );

    let (output, lines) = build_then_run(|| pinned_err(true));
    assert_eq!(output, Err("boom".to_owned()));
    assert!(lines.contains(&"event ERROR error=boom @pinned_err".to_owned()), "{lines:#?}");
    let (output, lines) = build_then_run(|| pinned_err(false));
    assert_eq!(output, Ok(7));
    assert_eq!(lines.iter().filter(|l| l.starts_with("event")).count(), 1, "{lines:#?}");
}

#[derive(Debug)]
struct Counter(u32);

impl Counter {
    // The nested function has no `self` and no `Self` of its own: the field
    // values only compile because they are rewritten to `_self` and `Counter`.
    #[instrument(fields(first = self.0, kind = std::any::type_name::<Self>()))]
    fn add(&self, x: u32) -> Pin<Box<dyn Future<Output = u32> + '_>> {
        async fn inner(_self: &Counter, x: u32) -> u32 {
            yield_now().await;
            event!(Level::INFO, at = "inner");
            _self.0 + x
        }
        event!(Level::INFO, at = "call");
        Box::pin(inner(self, x))
    }
}

#[test]
fn nested_async_fn_records_its_receiver_as_self() {
    let counter = Counter(5);
    let (output, lines) = build_then_run(|| counter.add(2));
    assert_eq!(output, 7);
    let kind = std::any::type_name::<Counter>();
    assert_eq!(
        lines,
        [
            "event INFO at=call @-".to_owned(),
            "event INFO at=built @-".to_owned(),
            format!("new add self=Counter(5) x=2 first=5 kind={kind}"),
            "enter add".to_owned(),
            "exit add".to_owned(),
            "enter add".to_owned(),
            "event INFO at=inner @add".to_owned(),
            "exit add".to_owned(),
            "close add".to_owned(),
        ]
    );
}

// The future is bound first and the tail pins the variable: not a
// recognised shape, so the span covers only the building of the future.
#[instrument]
fn bound_then_pinned() -> Pin<Box<dyn Future<Output = ()>>> {
    let future = async {
        event!(Level::INFO, at = "body");
    };
    Box::pin(future)
}

#[test]
fn unrecognised_shape_is_instrumented_the_ordinary_way() {
    let ((), lines) = build_then_run(bound_then_pinned);
    assert_eq!(
        lines,
        [
            "new bound_then_pinned",
            "enter bound_then_pinned",
            "exit bound_then_pinned",
            "close bound_then_pinned",
            "event INFO at=built @-",
            "event INFO at=body @-",
        ]
    );
}

#[instrument]
fn with_inner_attribute(a: u32) -> impl Future<Output = u32> {
    #![allow(unused_variables)]
    let unused = 1;
    async move { a }
}

#[test]
fn inner_attributes_of_a_rewritten_body_stay_in_the_body() {
    let (output, lines) = build_then_run(|| with_inner_attribute(3));
    assert_eq!(output, 3);
    assert_eq!(lines[0], "event INFO at=built @-");
    assert_eq!(lines[1], "new with_inner_attribute a=3");
}
