//! `Instrument` and `testing::block_on`.

mod common;

use std::future::Future;
use std::pin::Pin;
use std::sync::{Arc, Mutex};
use std::task::{Context, Poll};
use std::thread;

use common::span_id;
use kestrin::testing::{block_on, capture, Record};
use kestrin::{event, span, Instrument, Level, Span};

/// Returns `Pending` once (waking itself), then `Ready`; notes the current
/// span at each poll.
struct PendingOnce {
    polled: bool,
    seen: Arc<Mutex<Vec<Option<u64>>>>,
}

impl Future for PendingOnce {
    type Output = u8;

    fn poll(mut self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<u8> {
        let current = Span::current().id().map(|id| id.into_u64());
        self.seen.lock().unwrap().push(current);
        if self.polled {
            Poll::Ready(9)
        } else {
            self.polled = true;
            cx.waker().wake_by_ref();
            Poll::Pending
        }
    }
}

#[test]
fn span_is_entered_on_every_poll() {
    let seen = Arc::new(Mutex::new(Vec::new()));
    let (output, records) = capture(|| {
        let span = span!(Level::INFO, "task");
        let fut = PendingOnce {
            polled: false,
            seen: Arc::clone(&seen),
        };
        let fut = async move {
            let value = fut.await;
            event!(Level::INFO, value);
            value
        };
        let output = block_on(::kestrin::Instrument::instrument(fut, span));
        assert!(
            Span::current().is_disabled(),
            "span left entered after the future"
        );
        output
    });
    assert_eq!(output, 9);
    let id = span_id(&records, 0);
    assert_eq!(*seen.lock().unwrap(), [Some(id), Some(id)]);
    let tail: Vec<_> = records[1..].to_vec();
    assert_eq!(tail.first(), Some(&Record::Enter(id)));
    assert_eq!(tail.iter().filter(|r| **r == Record::Enter(id)).count(), 2);
    assert_eq!(tail.iter().filter(|r| **r == Record::Exit(id)).count(), 2);
    // The span closes when the instrumented future is dropped, after its
    // last exit.
    assert_eq!(
        tail[tail.len() - 2..],
        [Record::Exit(id), Record::Close(id)]
    );
    assert!(tail
        .iter()
        .any(|r| matches!(r, Record::Event { span: Some(s), .. } if *s == id)));
}

#[test]
fn disabled_span_leaves_the_future_unchanged() {
    let (value, records) = capture(|| block_on(async { 3 }.instrument(Span::none())));
    assert_eq!(value, 3);
    assert!(records.is_empty());
}

fn assert_send<T: Send>(_: &T) {}

// Compile-time check: instrumenting keeps any `Send` future `Send`.
#[allow(dead_code)]
fn instrumenting_keeps_send<F: Future + Send>(fut: F) {
    assert_send(&fut.instrument(Span::none()));
}

// Compile-time check: dropping an instrumented future needs the data it
// borrows no longer than dropping the plain future does, so the future may be
// declared before that data.
#[allow(dead_code, clippy::needless_late_init)]
fn instrumented_future_may_outlive_what_it_borrows() {
    let future;
    let name = String::from("borrowed");
    future = async { name.len() }.instrument(Span::none());
    let _ = &future;
}

#[test]
fn instrumented_future_stays_send() {
    let (fut, _) = capture(|| async { 1u8 }.instrument(span!(Level::INFO, "sent")));
    assert!(!fut.span().is_disabled());
    assert_send(&fut);
    let span = Span::none();
    assert_send(&span);
    // The future can run on another thread.
    let value = thread::spawn(move || block_on(fut)).join().unwrap();
    assert_eq!(value, 1);
    fn assert_sync<T: Sync + Clone>() {}
    assert_sync::<Span>();
}

#[test]
fn block_on_waits_for_a_wake_from_another_thread() {
    struct Handoff {
        state: Arc<Mutex<(bool, bool)>>, // (ready, thread started)
    }
    impl Future for Handoff {
        type Output = &'static str;
        fn poll(self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<Self::Output> {
            let mut state = self.state.lock().unwrap();
            if state.0 {
                return Poll::Ready("done");
            }
            if !state.1 {
                state.1 = true;
                let waker = cx.waker().clone();
                let shared = Arc::clone(&self.state);
                thread::spawn(move || {
                    thread::sleep(std::time::Duration::from_millis(20));
                    shared.lock().unwrap().0 = true;
                    waker.wake();
                });
            }
            Poll::Pending
        }
    }
    let state = Arc::new(Mutex::new((false, false)));
    assert_eq!(block_on(Handoff { state }), "done");
}

#[test]
fn emitted_async_shape_runs_inside_the_span() {
    // What `#[instrument(follows_from = causes, ret)]` writes for an `async fn`.
    async fn instrumented(a: u64, causes: Vec<Span>) -> u64 {
        let __kestrin_attr_span =
            ::kestrin::span!(target: module_path!(), ::kestrin::Level::INFO, "f", a = a,);
        let __kestrin_instrument_future = async move {
            let x = async move { a * 2 }.await;
            ::kestrin::event!(target: module_path!(), ::kestrin::Level::INFO, return = ?x);
            x
        };
        if !__kestrin_attr_span.is_disabled() {
            for cause in causes {
                __kestrin_attr_span.follows_from(cause);
            }
            ::kestrin::Instrument::instrument(__kestrin_instrument_future, __kestrin_attr_span)
                .await
        } else {
            __kestrin_instrument_future.await
        }
    }
    let (value, records) = capture(|| {
        let cause = span!(Level::INFO, "cause");
        block_on(instrumented(21, vec![cause]))
    });
    assert_eq!(value, 42);
    let (cause, f) = (span_id(&records, 0), span_id(&records, 1));
    assert!(records.contains(&Record::FollowsFrom { span: f, cause }));
    assert!(records
        .iter()
        .any(|r| matches!(r, Record::Event { span: Some(s), .. } if *s == f)));
    // Disabled: the body still runs, without a span.
    let (value, records) =
        kestrin::testing::capture_at(Level::WARN, || block_on(instrumented(1, vec![])));
    assert_eq!(value, 2);
    assert!(records.is_empty());
}
