//! The runtime's core under faults and load, each case under a watchdog:
//! subscribers that panic while the thread unwinds, values whose formatting
//! re-enters the runtime without end, many threads on one subscriber, a
//! future polled on an executor thread, entries of the entered stack that
//! outlive their guards; and the everyday idioms.

mod common;

use std::fmt;
use std::panic::{self, AssertUnwindSafe};
use std::sync::atomic::{AtomicU64, AtomicUsize, Ordering};
use std::sync::{mpsc, Arc};

use common::watched;
use kestrin::dispatch::{with_default, NESTING_LIMIT};
use kestrin::registry::{Context, Layer};
use kestrin::testing::{block_on, capture, capture_at, Records, Record};
use kestrin::{
    enabled, info, info_span, span, warn, Attributes, Event, Id, Instrument, Level, LevelFilter, Span,
    WithSubscriber,
};

/// A subscriber whose `exit` and `close` panic.
struct PanicsOnTheWayOut;

impl kestrin::Subscriber for PanicsOnTheWayOut {
    fn enabled(&self, _level: Level, _target: &str) -> bool {
        true
    }
    fn new_span(&self, _span: &Attributes<'_>) -> Id {
        Id::from_u64(7)
    }
    fn event(&self, _event: &Event<'_>) {}
    fn exit(&self, _span: Id) {
        panic!("exit panics");
    }
    fn close(&self, _span: Id) {
        panic!("close panics");
    }
}

#[test]
fn a_subscriber_panicking_in_exit_or_close_while_unwinding_is_dropped() {
    watched("unwind", || {
        with_default(PanicsOnTheWayOut, || {
            for guard in ["borrowed", "owned"] {
                // Without the catch, the second panic would abort the process.
                let caught = panic::catch_unwind(AssertUnwindSafe(|| {
                    let span = info_span!("doomed");
                    match guard {
                        "borrowed" => {
                            let _entered = span.enter();
                            panic!("the user's panic");
                        }
                        _ => {
                            let _entered = span.entered();
                            panic!("the user's panic");
                        }
                    }
                }));
                let payload = caught.expect_err("the user's panic comes through");
                assert_eq!(payload.downcast_ref::<&str>(), Some(&"the user's panic"), "{guard}");
            }
            // Not unwinding: the subscriber's own panic still reaches the caller.
            let caught = panic::catch_unwind(AssertUnwindSafe(|| drop(info_span!("closed"))));
            let payload = caught.expect_err("close panics");
            assert_eq!(payload.downcast_ref::<&str>(), Some(&"close panics"));
        });
    });
}

/// Prints through its `Display`, which is instrumented and records `self`
/// through `Debug`: each formatting of the span's field makes another span.
struct Node(u32);

impl fmt::Debug for Node {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "Node({self})")
    }
}

impl fmt::Display for Node {
    #[kestrin::instrument(skip(f))]
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "{}", self.0)
    }
}

/// Logs from its `Debug`.
struct Loud;

impl fmt::Debug for Loud {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        info!("formatting");
        f.write_str("Loud")
    }
}

#[test]
fn formatting_that_reenters_the_runtime_is_bounded_and_a_logging_debug_still_works() {
    let before = kestrin::dispatch::dropped().past_nesting_limit;
    let (text, records) = watched("recursion", || capture(|| format!("{:?}", Node(5))));
    assert_eq!(text, "Node(5)");
    // The span refused at the limit is counted.
    assert!(kestrin::dispatch::dropped().past_nesting_limit > before);
    let spans = records.iter().filter(|r| matches!(r, Record::NewSpan { .. })).count();
    assert!(
        (1..=NESTING_LIMIT as usize + 1).contains(&spans),
        "{spans} spans: the recursion was not cut at the nesting limit"
    );
    // Every span opened is closed.
    let closes = records.iter().filter(|r| matches!(r, Record::Close(_))).count();
    assert_eq!(closes, spans);

    // One level of re-entry, as a `Debug` that logs: recorded in full.
    let (_, records) = watched("loud", || capture(|| warn!(value = ?Loud, "outer")));
    assert_eq!(records.messages(), ["formatting", "outer"]);
}

/// Counts what reaches it, as atomics: no lock, nothing lost.
#[derive(Default)]
struct Counts {
    new: AtomicU64,
    close: AtomicU64,
    enter: AtomicU64,
    exit: AtomicU64,
    events: AtomicU64,
    field_sum: AtomicU64,
}

struct Counting(Arc<Counts>);

impl Layer for Counting {
    fn on_new_span(&self, attrs: &Attributes<'_>, _id: &Id, _ctx: Context<'_>) {
        self.0.new.fetch_add(1, Ordering::Relaxed);
        for (_, value) in attrs.fields().iter() {
            if let Some(kestrin::field::ValueRef::U64(n)) = value {
                self.0.field_sum.fetch_add(n, Ordering::Relaxed);
            }
        }
    }
    fn on_event(&self, _event: &Event<'_>, ctx: Context<'_>) {
        assert!(ctx.current_span().is_some(), "an event outside its span");
        self.0.events.fetch_add(1, Ordering::Relaxed);
    }
    fn on_enter(&self, _id: &Id, _ctx: Context<'_>) {
        self.0.enter.fetch_add(1, Ordering::Relaxed);
    }
    fn on_exit(&self, _id: &Id, _ctx: Context<'_>) {
        self.0.exit.fetch_add(1, Ordering::Relaxed);
    }
    fn on_close(&self, _id: Id, _ctx: Context<'_>) {
        self.0.close.fetch_add(1, Ordering::Relaxed);
    }
}

#[test]
fn many_threads_on_one_registry_lose_nothing() {
    const THREADS: u64 = 8;
    const SPANS: u64 = 5_000;
    let counts = Arc::new(Counts::default());
    let subscriber = kestrin::dispatch::Dispatch::new(kestrin::registry().with(Counting(Arc::clone(&counts))));
    watched("threads", move || {
        std::thread::scope(|scope| {
            for _ in 0..THREADS {
                let subscriber = subscriber.clone();
                scope.spawn(move || {
                    // Clones dropped on another thread close nothing early.
                    let (send, receive) = mpsc::channel::<Span>();
                    let dropper = std::thread::spawn(move || receive.into_iter().for_each(drop));
                    kestrin::dispatch::with_dispatch(&subscriber, || {
                        for n in 0..SPANS {
                            let outer = info_span!("outer", n);
                            let _outer = outer.enter();
                            let inner = info_span!("inner");
                            send.send(inner.clone()).unwrap();
                            inner.in_scope(|| info!("tick"));
                        }
                    });
                    drop(send);
                    dropper.join().unwrap();
                });
            }
        });
    });
    let total = THREADS * SPANS;
    assert_eq!(counts.new.load(Ordering::Relaxed), 2 * total);
    assert_eq!(counts.close.load(Ordering::Relaxed), 2 * total);
    assert_eq!(counts.enter.load(Ordering::Relaxed), 2 * total);
    assert_eq!(counts.exit.load(Ordering::Relaxed), 2 * total);
    assert_eq!(counts.events.load(Ordering::Relaxed), total);
    assert_eq!(counts.field_sum.load(Ordering::Relaxed), THREADS * SPANS * (SPANS - 1) / 2);
}

#[test]
fn a_future_made_under_capture_and_polled_on_an_executor_thread_is_recorded() {
    let (_, records) = watched("executor", || {
        capture(|| {
            let (send, receive) = mpsc::channel::<std::pin::Pin<Box<dyn std::future::Future<Output = ()> + Send>>>();
            let executor = std::thread::spawn(move || {
                for task in receive {
                    block_on(task);
                }
            });
            let task = async {
                info!("polled elsewhere");
                kestrin::testing::yield_now().await;
                info!("and again");
            }
            .instrument(info_span!("task"))
            .with_current_subscriber();
            send.send(Box::pin(task)).unwrap();
            drop(send);
            executor.join().unwrap();
        })
    });
    assert_eq!(records.events_in("task").len(), 2, "{records:#?}");
    assert_eq!(records.messages(), ["polled elsewhere", "and again"]);
}

#[test]
fn the_idioms() {
    let (_, records) = capture_at(Level::INFO, || {
        // The owned guard, and the span back out of it.
        let guard = info_span!("owned").entered();
        info!("inside owned");
        let span = guard.exit();
        assert!(Span::current().is_disabled());
        drop(span);

        // A future that takes whatever span is current where it is made.
        let outer = info_span!("outer");
        let future = {
            let _outer = outer.enter();
            async { info!("in the future") }.in_current_span()
        };
        block_on(future);

        // This span, or the current one when it is disabled.
        let _outer = outer.enter();
        let disabled = span!(Level::TRACE, "filtered out");
        assert_eq!(disabled.or_current().id(), outer.id());
        assert_eq!(info_span!("own").or_current().metadata().unwrap().name(), "own");
    });
    assert_eq!(records.events_in("owned").len(), 1);
    assert_eq!(records.events_in("outer").len(), 1);
}

#[test]
fn enabled_and_level_filters() {
    let (answers, _) = capture_at(Level::INFO, || {
        [
            enabled!(Level::WARN),
            enabled!(Level::INFO),
            enabled!(Level::DEBUG),
            enabled!(target: "any::where", Level::TRACE),
        ]
    });
    assert_eq!(answers, [true, true, false, false]);
    assert!(!enabled!(Level::ERROR), "no subscriber");

    let table = [
        ("off", LevelFilter::OFF, None),
        ("ERROR", LevelFilter::ERROR, Some(Level::ERROR)),
        ("trace", LevelFilter::TRACE, Some(Level::TRACE)),
    ];
    for (text, filter, level) in table {
        assert_eq!(text.parse::<LevelFilter>().unwrap(), filter);
        assert_eq!(filter.into_level(), level);
    }
    assert!(LevelFilter::OFF < LevelFilter::ERROR && LevelFilter::DEBUG < LevelFilter::TRACE);
    assert!(Level::INFO <= LevelFilter::DEBUG && Level::DEBUG > LevelFilter::INFO);
    assert!(!LevelFilter::OFF.allows(Level::ERROR) && LevelFilter::WARN.allows(Level::ERROR));
    assert!("loud".parse::<LevelFilter>().is_err());

    // As a layer's filter, OFF hides everything from that layer only.
    let seen = Arc::new(AtomicUsize::new(0));
    struct Seen(Arc<AtomicUsize>);
    impl Layer for Seen {
        fn on_event(&self, _event: &Event<'_>, _ctx: Context<'_>) {
            self.0.fetch_add(1, Ordering::Relaxed);
        }
    }
    let subscriber = kestrin::registry()
        .with(Seen(Arc::clone(&seen)).with_filter(LevelFilter::OFF))
        .with(Seen(Arc::clone(&seen)).with_filter(LevelFilter::ERROR));
    with_default(subscriber, || {
        kestrin::error!("one");
        warn!("none");
    });
    assert_eq!(seen.load(Ordering::Relaxed), 1);
}

#[test]
fn cells_of_spans_closed_on_another_thread_are_reused() {
    // Made here, closed by another thread, 100 at a time: the cells come
    // back through the shared list instead of new ones being made.
    let subscriber = kestrin::dispatch::Dispatch::new(kestrin::registry());
    let cells = watched("handoff", move || {
        let (send, receive) = mpsc::sync_channel::<Vec<Span>>(1);
        let closer = std::thread::spawn(move || receive.into_iter().for_each(drop));
        let mut cells = std::collections::HashSet::new();
        kestrin::dispatch::with_dispatch(&subscriber, || {
            for _ in 0..1000 {
                let batch: Vec<Span> = (0..100).map(|_| info_span!("handed")).collect();
                for span in &batch {
                    // The low 24 bits of a registry's id name the cell.
                    cells.insert(span.id().unwrap().into_u64() & 0xff_ffff);
                }
                send.send(batch).unwrap();
            }
        });
        drop(send);
        closer.join().unwrap();
        cells.len()
    });
    // At most 300 are open at once; other tests running meanwhile hand
    // some of theirs over too. Without reuse, it would be near 100 000.
    assert!(cells < 20_000, "{cells} cells for 100 000 spans");
}

/// Records, for each span it closes, the span its `close` finds current:
/// a span whose entry stayed on the entered stack must not be handed out
/// again (as a new handle) while it closes.
#[derive(Default)]
struct CurrentAtClose {
    names: std::sync::Mutex<Vec<&'static str>>,
    // The name of each span closed, and the id current in its close.
    seen: std::sync::Mutex<Vec<(&'static str, u64, Option<u64>)>>,
}

impl kestrin::Subscriber for CurrentAtClose {
    fn enabled(&self, _: Level, _: &str) -> bool {
        true
    }
    fn new_span(&self, span: &Attributes<'_>) -> Id {
        let mut names = self.names.lock().unwrap();
        names.push(span.name());
        Id::from_u64(names.len() as u64)
    }
    fn event(&self, _: &Event<'_>) {}
    fn close(&self, id: Id) {
        let current = Span::current().id().map(Id::into_u64);
        let name = self.names.lock().unwrap()[id.into_u64() as usize - 1];
        self.seen.lock().unwrap().push((name, id.into_u64(), current));
    }
}

/// Enters its own span a second time and forgets that guard: an entry of
/// the span stays on the stack after the function's own guard exits it.
#[kestrin::instrument(skip_all)]
fn forgets_an_entry() {
    let current = Span::current();
    std::mem::forget(current.enter());
}

/// Returns a span entered inside its own: with the stack full, that entry
/// is past the limit, and the function's guard, dropped first, takes it off
/// the count, leaving the function's own entry on the stack.
#[kestrin::instrument(skip_all)]
fn returns_an_inner_guard() -> kestrin::EnteredSpan {
    span!(Level::INFO, "inner").entered()
}

#[test]
fn a_span_whose_entry_outlives_its_guard_is_not_current_while_it_closes() {
    type Case = fn() -> Vec<kestrin::EnteredSpan>;
    let cases: [(&str, Case); 2] = [
        ("a forgotten guard", || {
            forgets_an_entry();
            Vec::new()
        }),
        ("a full stack, guards dropped out of order", || {
            let mut guards: Vec<_> = (0..kestrin::MAX_ENTERED - 1).map(|_| span!(Level::INFO, "filler").entered()).collect();
            guards.push(returns_an_inner_guard());
            guards
        }),
    ];
    for (name, case) in cases {
        let subscriber = std::sync::Arc::new(CurrentAtClose::default());
        // On a thread of its own: the entry left behind stays on its stack.
        std::thread::scope(|scope| {
            scope.spawn(|| kestrin::dispatch::with_default(subscriber.clone(), || drop(case())));
        });
        let seen = subscriber.seen.lock().unwrap();
        let (_, id, current) = seen
            .iter()
            .find(|(span, ..)| ["forgets_an_entry", "returns_an_inner_guard"].contains(span))
            .unwrap_or_else(|| panic!("{name}: the function's span never closed"));
        assert_ne!(*current, Some(*id), "{name}: the closing span was current again");
    }
}

/// Hands a handle of its own span to another thread, which drops it while
/// this function's guard exits and closes the span, or after.
#[kestrin::instrument(skip_all)]
fn hands_over(held: &Audit, to: &mpsc::Sender<Span>) {
    to.send(held.take_current()).unwrap();
}

#[test]
fn spans_whose_handles_end_on_other_threads_close_once_after_the_last() {
    const THREADS: usize = 4;
    const SPANS: usize = 20_000;
    let subscriber = Arc::new(Audit::new(THREADS * SPANS));
    let dispatch = kestrin::dispatch::Dispatch::new(subscriber.clone());
    let shared = subscriber.clone();
    watched("handed over", move || {
        std::thread::scope(|scope| {
            for _ in 0..THREADS {
                let (to, from) = mpsc::channel::<Span>();
                let held = &*shared;
                scope.spawn(move || {
                    for span in from {
                        held.release(span);
                    }
                });
                let dispatch = &dispatch;
                scope.spawn(move || {
                    kestrin::dispatch::with_dispatch(dispatch, || (0..SPANS).for_each(|_| hands_over(held, &to)))
                });
            }
        });
    });
    let closed = subscriber.closed.iter().filter(|closed| closed.load(Ordering::SeqCst)).count();
    let faults = subscriber.faults.lock().unwrap();
    assert!(faults.is_empty(), "spans closed early or twice: {faults:?}");
    assert_eq!(closed, THREADS * SPANS, "spans left open");
}

/// Checks each close of its spans: once, after every handle the test
/// counts as held elsewhere is gone, and never while the closing span is
/// still current on the closing thread (an entry left on the stack would
/// hand it out again).
struct Audit {
    made: AtomicU64,
    held: Vec<std::sync::atomic::AtomicI64>,
    closed: Vec<std::sync::atomic::AtomicBool>,
    faults: std::sync::Mutex<Vec<String>>,
}

impl Audit {
    fn new(spans: usize) -> Audit {
        Audit {
            made: AtomicU64::new(0),
            held: (0..spans).map(|_| Default::default()).collect(),
            closed: (0..spans).map(|_| Default::default()).collect(),
            faults: Default::default(),
        }
    }

    /// `Span::current()`, counted as held until [`Audit::release`].
    fn take_current(&self) -> Span {
        let span = Span::current();
        self.held[span.id().expect("a current span").into_u64() as usize - 1].fetch_add(1, Ordering::SeqCst);
        span
    }

    fn release(&self, span: Span) {
        self.held[span.id().unwrap().into_u64() as usize - 1].fetch_sub(1, Ordering::SeqCst);
        drop(span);
    }
}

impl kestrin::Subscriber for Audit {
    fn enabled(&self, _: Level, _: &str) -> bool {
        true
    }
    fn new_span(&self, _: &Attributes<'_>) -> Id {
        Id::from_u64(self.made.fetch_add(1, Ordering::Relaxed) + 1)
    }
    fn event(&self, _: &Event<'_>) {}
    fn close(&self, id: Id) {
        let at = id.into_u64() as usize - 1;
        let mut faults = Vec::new();
        if self.held[at].load(Ordering::SeqCst) != 0 {
            faults.push(format!("span {id:?} closed while a handle was held"));
        }
        if self.closed[at].swap(true, Ordering::SeqCst) {
            faults.push(format!("span {id:?} closed twice"));
        }
        if Span::current().id() == Some(id) {
            faults.push(format!("span {id:?} current while it closes"));
        }
        self.faults.lock().unwrap().extend(faults);
    }
}

/// Pending on its first poll.
struct YieldOnce(bool);

impl std::future::Future for YieldOnce {
    type Output = ();
    fn poll(mut self: std::pin::Pin<&mut Self>, cx: &mut std::task::Context<'_>) -> std::task::Poll<()> {
        if std::mem::replace(&mut self.0, true) {
            std::task::Poll::Ready(())
        } else {
            cx.waker().wake_by_ref();
            std::task::Poll::Pending
        }
    }
}

/// Takes a handle of its span in each poll and hands it to `to`; with
/// `panics`, panics in its second poll.
#[kestrin::instrument(skip_all)]
async fn awaits_and_hands_over(audit: Arc<Audit>, to: mpsc::Sender<Option<Span>>, panics: bool) {
    // A local whose drop, when the future is dropped unfinished, runs
    // inside the span and hands one more handle over.
    struct OnDrop(Arc<Audit>, mpsc::Sender<Option<Span>>);
    impl Drop for OnDrop {
        fn drop(&mut self) {
            let _ = self.1.send(Some(self.0.take_current()));
        }
    }
    let on_drop = OnDrop(audit.clone(), to.clone());
    to.send(Some(audit.take_current())).unwrap();
    YieldOnce(false).await;
    to.send(Some(audit.take_current())).unwrap();
    Span::current().in_scope(|| to.send(Some(audit.take_current())).unwrap());
    assert!(!panics, "a panic in the second poll");
    std::mem::forget(on_drop);
}

#[test]
fn instrumented_futures_moved_dropped_forgotten_or_panicking_close_once_after_the_last_handle() {
    use std::future::Future;
    use std::task::{Context, Waker};
    // How each future ends: polled to completion on a second thread, dropped
    // there unfinished, panicking there, or forgotten whole.
    #[derive(Clone, Copy, Debug, PartialEq)]
    enum End {
        Completes,
        DroppedUnfinished,
        Panics,
        Forgotten,
    }
    const ENDS: [End; 4] = [End::Completes, End::DroppedUnfinished, End::Panics, End::Forgotten];
    const ROUNDS: usize = 5_000;
    // Each round makes the future's span and one more.
    let audit = Arc::new(Audit::new(2 * ENDS.len() * ROUNDS + 16));
    // The panics of the case are expected: not printed.
    let hook = panic::take_hook();
    panic::set_hook(Box::new(move |info| {
        if info.payload().downcast_ref::<&str>() != Some(&"a panic in the second poll") {
            hook(info);
        }
    }));
    let dispatch = kestrin::dispatch::Dispatch::new(audit.clone());
    let shared = audit.clone();
    let forgotten = watched("instrumented futures", move || {
        let (to, from) = mpsc::channel::<Option<Span>>();
        // Drops the handles the futures hand over, racing their closes.
        let dropper = {
            let audit = shared.clone();
            // Until told to stop: the forgotten futures keep senders.
            std::thread::spawn(move || from.into_iter().map_while(|span| span).for_each(|span| audit.release(span)))
        };
        type Task = std::pin::Pin<Box<dyn Future<Output = ()> + Send>>;
        let (to_second, at_second) = mpsc::sync_channel::<(End, Task)>(1);
        let (to_first, at_first) = mpsc::sync_channel::<()>(1);
        let poller = {
            let dispatch = dispatch.clone();
            std::thread::spawn(move || {
                let mut forgotten = 0;
                kestrin::dispatch::with_dispatch(&dispatch, || {
                    let mut cx = Context::from_waker(Waker::noop());
                    for (end, mut future) in at_second {
                        match end {
                            End::Completes => assert!(future.as_mut().poll(&mut cx).is_ready()),
                            End::DroppedUnfinished => drop(future),
                            End::Panics => {
                                let poll = panic::catch_unwind(AssertUnwindSafe(|| future.as_mut().poll(&mut cx)));
                                assert!(poll.is_err());
                                drop(future);
                            }
                            End::Forgotten => {
                                std::mem::forget(future);
                                forgotten += 1;
                            }
                        }
                        to_first.send(()).unwrap();
                    }
                });
                forgotten
            })
        };
        kestrin::dispatch::with_dispatch(&dispatch, || {
            let mut cx = Context::from_waker(Waker::noop());
            for round in 0..ROUNDS * ENDS.len() {
                let end = ENDS[round % ENDS.len()];
                let mut future: Task = Box::pin(awaits_and_hands_over(shared.clone(), to.clone(), end == End::Panics));
                assert!(future.as_mut().poll(&mut cx).is_pending());
                // A synchronous span in between: it may take the cell of a
                // span closed meanwhile.
                Span::current().in_scope(|| info_span!("between").in_scope(|| ()));
                to_second.send((end, future)).unwrap();
                at_first.recv().unwrap();
            }
        });
        drop(to_second);
        let forgotten = poller.join().unwrap();
        to.send(None).unwrap();
        dropper.join().unwrap();
        forgotten
    });
    let faults = audit.faults.lock().unwrap();
    assert!(faults.is_empty(), "{} faults, first: {:?}", faults.len(), faults.first());
    let made = audit.made.load(Ordering::SeqCst) as usize;
    let closed = audit.closed.iter().filter(|closed| closed.load(Ordering::SeqCst)).count();
    // Every span but those of the forgotten futures closes.
    assert_eq!(made - closed, forgotten, "spans left open");
}
