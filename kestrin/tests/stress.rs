//! The runtime under re-entrancy, foreign and cyclic span ids, panicking
//! subscribers and cancelled futures. Each case runs on a thread of its own
//! under a watchdog, so that a deadlock or an endless loop fails the test
//! instead of hanging it.

mod common;

use std::future::Future;
use std::panic::{self, AssertUnwindSafe};
use std::sync::atomic::{AtomicU64, AtomicU8, Ordering};
use std::sync::{mpsc, Arc, Mutex};
use std::task::{Context, Wake, Waker};
use std::thread;
use std::time::Duration;

use common::{span_id, Buffer};
use kestrin::dispatch::{with_default, with_dispatch, Dispatch};
use kestrin::field::FieldSet;
use kestrin::fmt::FmtSubscriber;
use kestrin::testing::{capture, yield_now, Record};
use kestrin::{event, span, Attributes, Event, Id, Instrument, Level, Span, Subscriber};

/// Far above what any case needs on a loaded machine.
const LIMIT: Duration = Duration::from_secs(30);
const THREADS: usize = 4;
const ROUNDS: usize = 200;

/// Runs `case` on its own thread; fails when it has not finished within
/// `LIMIT`, and passes on its panic.
fn watched<T: Send + 'static>(name: &str, case: impl FnOnce() -> T + Send + 'static) -> T {
    let (done, finished) = mpsc::channel();
    let runner = thread::Builder::new()
        .name(name.to_owned())
        .spawn(move || {
            let _ = done.send(case());
        })
        .expect("spawn the case thread");
    match finished.recv_timeout(LIMIT) {
        Ok(value) => value,
        Err(mpsc::RecvTimeoutError::Disconnected) => match runner.join() {
            Err(payload) => panic::resume_unwind(payload),
            Ok(()) => unreachable!("the case ended without a result"),
        },
        Err(mpsc::RecvTimeoutError::Timeout) => {
            panic!("`{name}` did not finish within {LIMIT:?}: deadlock or endless loop")
        }
    }
}

/// A value whose `Debug` logs: an event of its own, and a span with an
/// event inside it.
struct Loud;

impl std::fmt::Debug for Loud {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        event!(Level::INFO, formatting = true);
        span!(Level::INFO, "in_fmt", depth = 1u8).in_scope(|| event!(Level::INFO, nested = true));
        f.write_str("Loud")
    }
}

/// One round of every place where a value is formatted: span fields,
/// event fields and recorded fields.
fn log_loud_values() {
    let span = span!(Level::INFO, "outer", value = ?Loud, later = kestrin::field::Empty);
    let _entered = span.enter();
    event!(Level::INFO, value = ?Loud);
    span.record("later", kestrin::field::debug(Loud));
}

/// The names of the spans in `records` and the fields of its events, in
/// order, as one short line each.
fn outline(records: &[Record]) -> Vec<String> {
    records
        .iter()
        .filter_map(|record| match record {
            Record::NewSpan { name, .. } => Some(format!("span {name}")),
            Record::Event { fields, .. } => Some(format!("event {}", fields[0].0)),
            Record::Recorded { fields, .. } => Some(format!("recorded {:?}", fields[0].1)),
            _ => None,
        })
        .collect()
}

/// One round under `capture`, checked.
fn capture_loud_values() {
    let ((), records) = capture(log_loud_values);
    // What a value logs comes before the record of the value.
    let formatted = ["event formatting", "span in_fmt", "event nested"];
    let expected: Vec<String> = [
        &formatted[..],
        &["span outer"],
        &formatted[..],
        &["event value"],
        &formatted[..],
        &["recorded Some(\"Loud\")"],
    ]
    .concat()
    .into_iter()
    .map(str::to_owned)
    .collect();
    assert_eq!(outline(&records), expected, "{records:#?}");
    let outer = span_id(&records, 1);
    assert!(records.contains(&Record::Close(outer)), "{records:#?}");
}

/// Runs `round` `ROUNDS` times on each of `THREADS` threads, under one
/// watchdog.
fn on_threads(name: &str, round: impl Fn() + Send + Sync + 'static) {
    let round = Arc::new(round);
    let workers: Vec<_> = (0..THREADS)
        .map(|_| {
            let round = Arc::clone(&round);
            thread::spawn(move || (0..ROUNDS).for_each(|_| round()))
        })
        .collect();
    watched(name, move || {
        for worker in workers {
            worker.join().expect("a worker failed");
        }
    });
}

#[test]
fn values_that_log_while_formatted_are_recorded_by_capture() {
    on_threads("capture", capture_loud_values);
}


fn fmt_dispatch() -> (Dispatch, Buffer) {
    let buffer = Buffer::default();
    let dispatch = Dispatch::new(FmtSubscriber::new(Level::TRACE, buffer.clone()));
    (dispatch, buffer)
}

#[test]
fn values_that_log_while_formatted_are_printed_by_fmt() {
    let (dispatch, buffer) = fmt_dispatch();
    // The threads share one subscriber, and with it its locks.
    on_threads("fmt", move || with_dispatch(&dispatch, log_loud_values));
    let lines = buffer.lines();
    // Each event line ends with the event's fields.
    let count = |text: &str| lines.iter().filter(|line| line.ends_with(text)).count();
    let values = THREADS * ROUNDS * 3;
    assert_eq!(count(" formatting=true"), values);
    assert_eq!(count(" nested=true"), values);
    assert_eq!(count(" value=Loud"), THREADS * ROUNDS);
}

#[test]
fn foreign_and_unknown_parents_end_the_fmt_chain() {
    let buffer = watched("fmt, foreign parents", || {
        let (dispatch, buffer) = fmt_dispatch();
        with_dispatch(&dispatch, || {
            // Ids counted by another subscriber: the first span there has
            // the same number as a span here.
            let foreign = capture(|| span!(Level::INFO, "elsewhere").id().unwrap()).0;
            // The registry's ids are never reused nor guessable, so no span
            // can name itself or a later span as its parent: foreign and
            // unknown parents are what is left to end a chain.
            for _ in 0..ROUNDS {
                event!(parent: foreign, Level::INFO, under_foreign = true);
                event!(parent: Id::from_u64(u64::MAX), Level::INFO, under_unknown = true);
                span!(parent: Id::from_u64(u64::MAX), Level::INFO, "orphan")
                    .in_scope(|| event!(Level::INFO, in_orphan = true));
            }
        });
        buffer
    });
    let lines = buffer.lines();
    let line = |text: &str| {
        let found: Vec<_> = lines.iter().filter(|line| line.contains(text)).collect();
        assert_eq!(found.len(), ROUNDS, "`{text}` in {lines:#?}");
        found[0].clone()
    };
    // Each chain names every span on it once.
    assert!(line("in_orphan=true").contains(" orphan: "));
    line("under_foreign=true");
    line("under_unknown=true");
}

/// Where the panicking subscriber fails.
const CALM: u8 = 0;
const ON_ENTER: u8 = 1;
const ON_EXIT: u8 = 2;
const ON_NEW_SPAN: u8 = 3;

/// Numbers spans, remembers parents and closes, and panics in `new_span`,
/// `enter` or `exit` when told to.
#[derive(Default)]
struct Fragile {
    fail: AtomicU8,
    last_id: AtomicU64,
    parents: Mutex<Vec<(u64, Option<u64>)>>,
    closed: Mutex<Vec<u64>>,
}

impl Fragile {
    fn fail_if(&self, when: u8) {
        if self.fail.load(Ordering::Relaxed) == when {
            panic!("the subscriber fails on purpose");
        }
    }
}

impl Subscriber for Fragile {
    fn enabled(&self, _: Level, _: &str) -> bool {
        true
    }
    fn new_span(&self, span: &Attributes<'_>) -> Id {
        self.fail_if(ON_NEW_SPAN);
        let id = self.last_id.fetch_add(1, Ordering::Relaxed) + 1;
        let parent = span.parent().map(Id::into_u64);
        self.parents.lock().unwrap().push((id, parent));
        Id::from_u64(id)
    }
    fn record(&self, _: Id, _: &FieldSet<'_>) {}
    fn follows_from(&self, _: Id, _: Id) {}
    fn event(&self, _: &Event<'_>) {}
    fn enter(&self, _: Id) {
        self.fail_if(ON_ENTER);
    }
    fn exit(&self, _: Id) {
        self.fail_if(ON_EXIT);
    }
    fn close(&self, span: Id) {
        self.closed.lock().unwrap().push(span.into_u64());
    }
}

/// Forwards to a shared `Fragile`, so that the test can look into it.
struct Shared(Arc<Fragile>);

impl Subscriber for Shared {
    fn enabled(&self, level: Level, target: &str) -> bool {
        self.0.enabled(level, target)
    }
    fn new_span(&self, span: &Attributes<'_>) -> Id {
        self.0.new_span(span)
    }
    fn record(&self, span: Id, fields: &FieldSet<'_>) {
        self.0.record(span, fields)
    }
    fn follows_from(&self, span: Id, cause: Id) {
        self.0.follows_from(span, cause)
    }
    fn event(&self, event: &Event<'_>) {
        self.0.event(event)
    }
    fn enter(&self, span: Id) {
        self.0.enter(span)
    }
    fn exit(&self, span: Id) {
        self.0.exit(span)
    }
    fn close(&self, span: Id) {
        self.0.close(span)
    }
}

#[test]
fn a_panicking_enter_or_exit_leaves_the_entered_stack_right() {
    watched("panicking subscriber", || {
        let fragile = Arc::new(Fragile::default());
        with_default(Shared(Arc::clone(&fragile)), || {
            let id = |span: &Span| span.id().unwrap().into_u64();
            for round in 0..ROUNDS {
                let fail = if round % 2 == 0 { ON_ENTER } else { ON_EXIT };
                let outer = span!(Level::INFO, "outer");
                let _outer = outer.enter();
                let failing = span!(Level::INFO, "failing");
                fragile.fail.store(fail, Ordering::Relaxed);
                let caught = panic::catch_unwind(AssertUnwindSafe(|| {
                    let _entered = failing.enter();
                }));
                fragile.fail.store(CALM, Ordering::Relaxed);
                assert!(caught.is_err(), "the subscriber did not panic");

                let context = format!(
                    "round {round}, failing in {}",
                    ["", "enter", "exit"][fail as usize]
                );
                assert_eq!(Span::current().id(), outer.id(), "{context}");
                let later = span!(Level::INFO, "later");
                let parent = fragile.parents.lock().unwrap().last().unwrap().1;
                assert_eq!(
                    parent,
                    Some(id(&outer)),
                    "{context}: parent of a later span"
                );
                let failing_id = id(&failing);
                drop(failing);
                assert!(
                    fragile.closed.lock().unwrap().contains(&failing_id),
                    "{context}: the span did not close with its last handle"
                );
                drop(later);
            }
        });
        assert_eq!(Span::current().id(), None);
    });
}

/// An instrumented function, whose span the runtime makes and enters in one
/// step, and exits and closes in one.
#[cfg(feature = "attributes")]
#[kestrin::instrument]
fn step(n: u64) -> u64 {
    n + 1
}

#[cfg(feature = "attributes")]
#[test]
fn a_subscriber_panicking_around_an_instrumented_call_leaves_the_runtime_right() {
    watched("panicking subscriber, instrumented", || {
        let fragile = Arc::new(Fragile::default());
        with_default(Shared(Arc::clone(&fragile)), || {
            let closes = |id: u64| fragile.closed.lock().unwrap().iter().filter(|&&c| c == id).count();
            // Where the subscriber fails, and whether the span got an id.
            for (fail, made) in [(ON_NEW_SPAN, false), (ON_ENTER, true), (ON_EXIT, true)] {
                // Again and again: the cells given back are reused.
                for round in 0..3 {
                    let context = format!("failing in {}, round {round}", ["", "enter", "exit", "new_span"][fail as usize]);
                    let outer = span!(Level::INFO, "outer");
                    let _outer = outer.enter();
                    let outer_id = outer.id().map(Id::into_u64);
                    let before = fragile.last_id.load(Ordering::Relaxed);
                    fragile.fail.store(fail, Ordering::Relaxed);
                    let caught = panic::catch_unwind(AssertUnwindSafe(|| step(1)));
                    fragile.fail.store(CALM, Ordering::Relaxed);
                    assert!(caught.is_err(), "{context}: the subscriber's panic did not come through");

                    assert_eq!(Span::current().id(), outer.id(), "{context}: the current span");
                    assert!(!kestrin::dispatch::in_runtime_work(), "{context}: the nesting guard outlived the call");
                    let failed = fragile.last_id.load(Ordering::Relaxed);
                    if made {
                        assert_eq!(failed, before + 1, "{context}");
                        assert_eq!(closes(failed), 1, "{context}: the span made is closed once");
                    } else {
                        assert_eq!(failed, before, "{context}: no span is made");
                    }
                    // The next call is recorded in full, under the same parent.
                    assert_eq!(step(1), 2, "{context}");
                    let (next, parent) = *fragile.parents.lock().unwrap().last().unwrap();
                    assert_eq!(next, failed + 1, "{context}");
                    assert_eq!(parent, outer_id, "{context}: parent of the next call's span");
                    assert_eq!(closes(next), 1, "{context}: the next call's span is closed once");
                }
            }
        });
        assert_eq!(Span::current().id(), None);
    });
}

/// Logs when dropped, as a guard or a connection might.
struct LogsOnDrop;

impl Drop for LogsOnDrop {
    fn drop(&mut self) {
        event!(Level::INFO, dropped = true);
    }
}

#[cfg(feature = "attributes")]
#[kestrin::instrument]
async fn cancelled_task(n: u8) -> u8 {
    let _guard = LogsOnDrop;
    yield_now().await;
    n
}

struct NoWake;

impl Wake for NoWake {
    fn wake(self: Arc<Self>) {}
}

/// Polls `future` once (it must be pending), then drops it.
fn cancel_after_one_poll<F: Future>(future: F) {
    let waker = Waker::from(Arc::new(NoWake));
    let mut future = Box::pin(future);
    let poll = future.as_mut().poll(&mut Context::from_waker(&waker));
    assert!(poll.is_pending(), "the future completed on its first poll");
}

/// The span of the event that `LogsOnDrop` emits, and the id of the span
/// named `name`.
fn drop_event_and_span(records: &[Record], name: &str) -> (Option<u64>, u64) {
    let dropped = records.iter().find_map(|record| match record {
        Record::Event { span, fields, .. } if fields[0].0 == "dropped" => Some(*span),
        _ => None,
    });
    let span = records.iter().find_map(|record| match record {
        Record::NewSpan {
            id, name: found, ..
        } if found == name => Some(*id),
        _ => None,
    });
    (
        dropped.unwrap_or_else(|| panic!("no drop event in {records:#?}")),
        span.unwrap_or_else(|| panic!("no span `{name}` in {records:#?}")),
    )
}

#[test]
fn a_cancelled_future_drops_its_locals_inside_its_span() {
    watched("cancelled futures", || {
        for _ in 0..ROUNDS {
            let ((), records) = capture(|| {
                let body = async {
                    let _guard = LogsOnDrop;
                    yield_now().await;
                };
                cancel_after_one_poll(body.instrument(span!(Level::INFO, "task")));
            });
            let (dropped_in, task) = drop_event_and_span(&records, "task");
            assert_eq!(dropped_in, Some(task), "{records:#?}");
            assert_eq!(records.last(), Some(&Record::Close(task)), "{records:#?}");

            #[cfg(feature = "attributes")]
            {
                let ((), records) = capture(|| cancel_after_one_poll(cancelled_task(3)));
                let (dropped_in, task) = drop_event_and_span(&records, "cancelled_task");
                assert_eq!(dropped_in, Some(task), "{records:#?}");
            }
        }
    });
}

/// A value whose `Debug` panics.
struct PanicsWhenShown;

impl std::fmt::Debug for PanicsWhenShown {
    fn fmt(&self, _: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        panic!("shown")
    }
}

/// Formats every value it is given, as a user's subscriber may, without
/// guarding against a panicking one; counts what reached it whole.
struct ShowsValues(Arc<AtomicU64>);

impl ShowsValues {
    fn show(&self, fields: &FieldSet<'_>) {
        for (_, value) in fields.iter() {
            if let Some(value) = value {
                let _ = format!("{value:?}");
            }
        }
        self.0.fetch_add(1, Ordering::SeqCst);
    }
}

impl Subscriber for ShowsValues {
    fn enabled(&self, _: Level, _: &str) -> bool {
        true
    }
    fn new_span(&self, span: &Attributes<'_>) -> Id {
        self.show(span.fields());
        Id::from_u64(1)
    }
    fn record(&self, _: Id, fields: &FieldSet<'_>) {
        self.show(fields)
    }
    fn follows_from(&self, _: Id, _: Id) {}
    fn event(&self, event: &Event<'_>) {
        self.show(event.fields())
    }
    fn enter(&self, _: Id) {}
    fn exit(&self, _: Id) {}
    fn close(&self, _: Id) {}
}

#[cfg(feature = "attributes")]
#[kestrin::instrument]
fn shows(value: &PanicsWhenShown) -> u32 {
    let _ = value;
    1
}

/// Spans and events made while its thread unwinds, with a value that
/// panics when the subscriber formats it.
struct ShowsInDrop;

impl Drop for ShowsInDrop {
    fn drop(&mut self) {
        let span = span!(Level::INFO, "in_drop", value = ?PanicsWhenShown, later = kestrin::field::Empty);
        assert!(span.is_disabled(), "the span whose value panicked is dropped");
        let _entered = span!(Level::INFO, "whole").entered();
        event!(Level::INFO, value = ?PanicsWhenShown, "in drop");
        event!(Level::INFO, "shown whole");
        #[cfg(feature = "attributes")]
        assert_eq!(shows(&PanicsWhenShown), 1);
    }
}

#[test]
fn a_value_panicking_while_its_thread_unwinds_is_dropped_not_an_abort() {
    let whole = watched("unwinding", || {
        let whole = Arc::new(AtomicU64::new(0));
        with_default(ShowsValues(whole.clone()), || {
            let unwound = panic::catch_unwind(|| {
                let _in_drop = ShowsInDrop;
                panic!("first");
            });
            assert!(unwound.is_err());
        });
        whole.load(Ordering::SeqCst)
    });
    // The span "whole" and the event "shown whole" reached the subscriber.
    assert_eq!(whole, 2);
}
