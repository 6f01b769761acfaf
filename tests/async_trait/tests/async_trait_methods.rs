//! `#[kestrin::instrument]` on async methods rewritten by `#[async_trait]`.
//!
//! `#[async_trait]` on the impl (or trait) expands first and keeps our
//! attribute on each method; we then see an ordinary method whose body ends
//! in `Box::pin(async move { ... })`, make the span when the method is
//! called and attach it to that future.

use std::future::Future;

use async_trait::async_trait;
use kestrin::testing::{block_on, capture, yield_now, Fields, Record};
use kestrin::{event, Level};

#[async_trait]
trait Store: std::fmt::Debug {
    async fn get(&self, key: u32) -> u32;
    async fn put(&mut self, value: u32);
    async fn into_total(self, extra: u32) -> u32;
    async fn check(&self, limit: u32) -> Result<u32, String>;
    async fn label(&self) -> String;
    // A default body is rewritten the same way as an impl's method.
    #[kestrin::instrument(level = "debug")]
    async fn describe(&self, tag: u32) -> String {
        yield_now().await;
        event!(Level::INFO, at = "describe");
        format!("store {tag}")
    }
}

#[derive(Debug)]
struct Memory(u32);

impl Memory {
    const MOST: u32 = 10;
}

#[async_trait]
impl Store for Memory {
    #[kestrin::instrument]
    async fn get(&self, key: u32) -> u32 {
        event!(Level::INFO, at = "get before");
        yield_now().await;
        event!(Level::INFO, at = "get after");
        self.0 + key
    }

    #[kestrin::instrument(fields(old = self.0))]
    async fn put(&mut self, value: u32) {
        yield_now().await;
        self.0 = value;
        event!(Level::INFO, at = "put");
    }

    #[kestrin::instrument]
    async fn into_total(self, extra: u32) -> u32 {
        yield_now().await;
        event!(Level::INFO, at = "into_total");
        self.0 + extra
    }

    #[kestrin::instrument(err)]
    async fn check(&self, limit: u32) -> Result<u32, String> {
        yield_now().await;
        if self.0 > limit {
            return Err(format!("{} over {limit}", self.0));
        }
        Ok(limit - self.0)
    }

    // Field values read the receiver and its type, in macro calls and
    // paths too.
    #[kestrin::instrument(ret, fields(who = format!("memory {}", self.0), most = Self::MOST))]
    async fn label(&self) -> String {
        yield_now().await;
        format!("{} of {}", self.0, Self::MOST)
    }
}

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
            Record::NewSpan { id, name, fields, level, .. } => {
                names.insert(*id, name.clone());
                format!("new {name} {level:?} {}", text(fields))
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

/// Builds the future, marks the moment, then runs it.
fn build_then_run<F: Future>(build: impl FnOnce() -> F) -> (F::Output, Vec<String>) {
    let (output, records) = capture(|| {
        let future = build();
        event!(Level::INFO, at = "built");
        block_on(future)
    });
    (output, summary(&records))
}

/// The lines of one whole run of `name`'s span around `work`: created when
/// the method was called, entered for each of the future's two polls.
fn one_run(new: &str, name: &str, first_poll: &[&str], second_poll: &[&str]) -> Vec<String> {
    let mut lines = vec![new.to_owned(), "event INFO at=built @-".to_owned()];
    lines.push(format!("enter {name}"));
    lines.extend(first_poll.iter().map(|l| l.to_string()));
    lines.push(format!("exit {name}"));
    lines.push(format!("enter {name}"));
    lines.extend(second_poll.iter().map(|l| l.to_string()));
    lines.push(format!("exit {name}"));
    lines.push(format!("close {name}"));
    lines
}

#[test]
fn shared_receiver_span_covers_the_work_across_await() {
    let memory = Memory(3);
    let (output, lines) = build_then_run(|| memory.get(4));
    assert_eq!(output, 7);
    assert_eq!(
        lines,
        one_run(
            "new get INFO self=Memory(3) key=4",
            "get",
            &["event INFO at=get before @get"],
            &["event INFO at=get after @get"],
        )
    );
}

#[test]
fn mutable_receiver_and_field_value_reading_self() {
    let mut memory = Memory(3);
    let ((), lines) = build_then_run(|| memory.put(9));
    assert_eq!(memory.0, 9);
    assert_eq!(
        lines,
        one_run("new put INFO self=Memory(3) value=9 old=3", "put", &[], &["event INFO at=put @put"])
    );
}

#[test]
fn receiver_by_value() {
    let (output, lines) = build_then_run(|| Memory(3).into_total(1));
    assert_eq!(output, 4);
    assert_eq!(
        lines,
        one_run(
            "new into_total INFO self=Memory(3) extra=1",
            "into_total",
            &[],
            &["event INFO at=into_total @into_total"],
        )
    );
}

#[test]
fn err_event_inside_the_span_even_after_an_early_return() {
    let memory = Memory(3);
    let (output, lines) = build_then_run(|| memory.check(1));
    assert_eq!(output, Err("3 over 1".to_owned()));
    assert_eq!(
        lines,
        one_run(
            "new check INFO self=Memory(3) limit=1",
            "check",
            &[],
            &["event ERROR error=3 over 1 @check"],
        )
    );

    let (output, lines) = build_then_run(|| memory.check(5));
    assert_eq!(output, Ok(2));
    assert_eq!(lines, one_run("new check INFO self=Memory(3) limit=5", "check", &[], &[]));
}

#[test]
fn default_method_of_the_trait() {
    let memory = Memory(3);
    let (output, lines) = build_then_run(|| memory.describe(8));
    assert_eq!(output, "store 8");
    assert_eq!(
        lines,
        one_run(
            "new describe DEBUG self=Memory(3) tag=8",
            "describe",
            &[],
            &["event INFO at=describe @describe"],
        )
    );
}

#[test]
fn field_values_with_self_in_macro_calls_and_paths() {
    let memory = Memory(3);
    let (output, lines) = build_then_run(|| memory.label());
    assert_eq!(output, "3 of 10");
    assert_eq!(
        lines,
        one_run(
            "new label INFO self=Memory(3) who=memory 3 most=10",
            "label",
            &[],
            &["event INFO return=\"3 of 10\" @label"],
        )
    );
}

// The futures stay `Send`, as `#[async_trait]` requires: a span held across
// an `.await` must not break that.
#[test]
fn instrumented_futures_are_send() {
    fn is_send<T: Send>(_: &T) {}
    let memory = Memory(1);
    is_send(&memory.get(1));
    is_send(&memory.check(1));
    is_send(&memory.label());
}
