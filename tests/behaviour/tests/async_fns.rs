//! `async fn`s: the span is created when the future is first polled and is
//! entered on every poll, across `.await` points.
#![deny(warnings)]

mod common;

use common::{events, fields, only_span, shape};
use kestrin::instrument;
use kestrin::testing::{block_on, capture, yield_now};
use kestrin::Level;

#[instrument]
async fn two_polls(n: u8) -> u8 {
    kestrin::event!(Level::INFO, step = 1);
    yield_now().await;
    kestrin::event!(Level::INFO, step = 2);
    n
}

#[instrument(ret, err)]
async fn fallible(fail: bool) -> Result<u8, String> {
    yield_now().await;
    if fail {
        return Err("broken".into());
    }
    Ok(9)
}

struct Service {
    id: u8,
}

impl Service {
    #[instrument(skip(self), fields(id = self.id))]
    async fn call(&self, req: &str) -> usize {
        yield_now().await;
        req.len()
    }
}

#[test]
fn span_is_created_at_first_poll_and_entered_on_every_poll() {
    let (r, recs) = capture(|| {
        let fut = two_polls(4);
        kestrin::event!(Level::INFO, created = 1);
        block_on(fut)
    });
    assert_eq!(r, 4);
    assert_eq!(
        shape(&recs),
        [
            "event created in None",
            "new 1",
            "enter 1",
            "event step in Some(1)",
            "exit 1",
            "enter 1",
            "event step in Some(1)",
            "exit 1",
            "close 1",
        ]
    );
}

#[test]
fn async_events_through_early_return() {
    let (r, recs) = capture(|| block_on(fallible(true)));
    assert_eq!(r, Err("broken".to_string()));
    let span = only_span(&recs).id;
    assert_eq!(events(&recs), [(Level::ERROR, Some(span), fields(&[("error", "broken")]))]);
    let (_, recs) = capture(|| block_on(fallible(false)));
    assert_eq!(events(&recs)[0].2, fields(&[("return", "9")]));
}

#[test]
fn async_method_with_custom_fields() {
    let svc = Service { id: 3 };
    let (r, recs) = capture(|| block_on(svc.call("abcd")));
    assert_eq!(r, 4);
    assert_eq!(only_span(&recs).fields, fields(&[("req", "abcd"), ("id", "3")]));
}
