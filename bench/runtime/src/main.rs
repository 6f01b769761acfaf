//! The run-time cost of the code that `#[instrument]` emits, beside the
//! floors it is measured against.
//!
//! Each case runs in a process of its own, with its subscriber installed as
//! the global default (as a program installs it); the cases are run in
//! rounds, one of each per round, and each figure is the best of all
//! rounds, so that a busy moment of the machine hits every case alike.
//! Within a case, the instrumented function and the same function without
//! the attribute are timed in turn in the same process.
//!
//! usage: bench-runtime [ITERATIONS] [ROUNDS]   (defaults 20,000,000 and 3;
//! a tenth of the iterations for the cases that make spans)
//!        bench-runtime case NAME ITERATIONS    (one case; what the rounds run)

use std::cell::Cell;
use std::future::Future;
use std::hint::black_box;
use std::pin::pin;
use std::process::Command;
use std::sync::atomic::{AtomicU64, Ordering};
use std::sync::Arc;
use std::task::{Context, Poll, Wake, Waker};
use std::time::Instant;

use kestrin::field::FieldSet;
use kestrin::{Attributes, Event, Id, Level, Subscriber};

/// Records nothing; enables the levels up to `max`, and says so.
struct Noop {
    max: Level,
}

impl Subscriber for Noop {
    fn enabled(&self, level: Level, _target: &str) -> bool {
        level.is_enabled_by(self.max)
    }
    // A filtering subscriber states its level, as real ones do, so that
    // disabled levels are refused before any dispatch.
    fn max_level_hint(&self) -> Level {
        self.max
    }
    fn new_span(&self, _span: &Attributes<'_>) -> Id {
        Id::from_u64(1)
    }
    fn record(&self, _span: Id, _fields: &FieldSet<'_>) {}
    fn follows_from(&self, _span: Id, _cause: Id) {}
    fn event(&self, _event: &Event<'_>) {}
    fn enter(&self, _span: Id) {}
    fn exit(&self, _span: Id) {}
    fn close(&self, _span: Id) {}
}

/// The function under test, uninstrumented.
#[inline(never)]
fn plain(a: u64, name: &str) -> u64 {
    a.wrapping_mul(0x9e37_79b9_7f4a_7c15) ^ name.len() as u64
}

/// The same function with the attribute (level INFO).
#[kestrin::instrument]
#[inline(never)]
fn instrumented(a: u64, name: &str) -> u64 {
    a.wrapping_mul(0x9e37_79b9_7f4a_7c15) ^ name.len() as u64
}

// The floor of a span: what any span must do at least, a push and a pop of
// a thread-local stack and one increment of a shared counter.
static FLOOR_COUNT: AtomicU64 = AtomicU64::new(0);
thread_local! {
    static FLOOR_STACK: ([Cell<u64>; 64], Cell<usize>) = const { ([const { Cell::new(0) }; 64], Cell::new(0)) };
}

#[inline(never)]
fn floor(a: u64, name: &str) -> u64 {
    FLOOR_STACK.with(|(stack, len)| {
        let at = len.get() % 64;
        stack[at].set(a);
        len.set(at + 1);
    });
    FLOOR_COUNT.fetch_add(1, Ordering::Relaxed);
    let result = plain(a, name);
    FLOOR_STACK.with(|(_, len)| len.set(len.get() - 1));
    result
}

async fn plain_async(a: u64, name: &str) -> u64 {
    plain(a, name)
}

#[kestrin::instrument]
async fn instrumented_async(a: u64, name: &str) -> u64 {
    plain(a, name)
}

async fn plain_await(a: u64, name: &str) -> u64 {
    std::future::ready(plain(a, name)).await
}

/// The same body awaited as an inner `async move` block, with no span:
/// the part of the instrumented shape that no span library can avoid
/// without changing the function's signature.
async fn block_await(a: u64, name: &str) -> u64 {
    async move { std::future::ready(plain(a, name)).await }.await
}

/// An `async fn` that awaits: its body is attached to the span as a
/// future (`Instrument`), not run under a guard.
#[kestrin::instrument]
async fn instrumented_await(a: u64, name: &str) -> u64 {
    std::future::ready(plain(a, name)).await
}

/// An awaiting `async fn` polled to completion, then `second`: with a
/// subscriber, the synchronous function's span takes the cell that the
/// future's span just gave back.
#[inline(never)]
fn after_await(a: u64, name: &'static str, second: fn(u64, &str) -> u64) -> u64 {
    let waker = Waker::noop();
    let mut cx = Context::from_waker(waker);
    let mut future = pin!(instrumented_await(a, name));
    let task: std::pin::Pin<&mut dyn Future<Output = u64>> = black_box(future.as_mut());
    let first = match task.poll(&mut cx) {
        Poll::Ready(v) => v,
        Poll::Pending => 0,
    };
    first ^ second(a, name)
}

fn after_await_plain(a: u64, name: &str) -> u64 {
    after_await(a, "request", plain) ^ name.len() as u64
}

fn after_await_instrumented(a: u64, name: &str) -> u64 {
    after_await(a, "request", instrumented) ^ name.len() as u64
}

struct NoWake;
impl Wake for NoWake {
    fn wake(self: Arc<Self>) {}
}

/// Best of three timings of `iters` calls, in nanoseconds per call.
fn time(iters: u64, f: fn(u64, &str) -> u64) -> f64 {
    let mut best = f64::INFINITY;
    for _ in 0..3 {
        let start = Instant::now();
        let mut acc = 0u64;
        for i in 0..iters {
            acc ^= f(black_box(i), black_box("request"));
        }
        black_box(acc);
        best = best.min(start.elapsed().as_nanos() as f64 / iters as f64);
    }
    best
}

/// Best of three timings of making and polling (once, to completion) `iters`
/// futures, in nanoseconds per future.
fn time_async<F: Future<Output = u64>>(iters: u64, f: fn(u64, &'static str) -> F) -> f64 {
    let waker = Waker::from(Arc::new(NoWake));
    let mut cx = Context::from_waker(&waker);
    let mut best = f64::INFINITY;
    for _ in 0..3 {
        let start = Instant::now();
        let mut acc = 0u64;
        for i in 0..iters {
            let future = pin!(f(black_box(i), black_box("request")));
            if let Poll::Ready(v) = future.poll(&mut cx) {
                acc ^= v;
            }
        }
        black_box(acc);
        best = best.min(start.elapsed().as_nanos() as f64 / iters as f64);
    }
    best
}

/// [`time_async`], with each future polled through `&mut dyn Future`, as
/// an executor polls a task: the poll is not inlined into the loop.
fn time_async_dyn<F: Future<Output = u64>>(iters: u64, f: fn(u64, &'static str) -> F) -> f64 {
    let waker = Waker::from(Arc::new(NoWake));
    let mut cx = Context::from_waker(&waker);
    let mut best = f64::INFINITY;
    for _ in 0..3 {
        let start = Instant::now();
        let mut acc = 0u64;
        for i in 0..iters {
            let mut future = pin!(f(black_box(i), black_box("request")));
            let task: std::pin::Pin<&mut dyn Future<Output = u64>> = black_box(future.as_mut());
            if let Poll::Ready(v) = task.poll(&mut cx) {
                acc ^= v;
            }
        }
        black_box(acc);
        best = best.min(start.elapsed().as_nanos() as f64 / iters as f64);
    }
    best
}

/// Spans per second made by `threads` threads at once, each making
/// `iters` of them.
fn threads_rate(threads: usize, iters: u64) -> f64 {
    let start = Instant::now();
    std::thread::scope(|scope| {
        for _ in 0..threads {
            scope.spawn(|| black_box(time_once(iters)));
        }
    });
    (threads as u64 * iters) as f64 / start.elapsed().as_secs_f64()
}

fn time_once(iters: u64) -> u64 {
    let mut acc = 0u64;
    for i in 0..iters {
        acc ^= instrumented(black_box(i), black_box("request"));
    }
    acc
}

fn install(subscriber: impl Subscriber) {
    kestrin::dispatch::set_global_default(subscriber).expect("one global subscriber per case");
}

/// One case: prints `base instrumented` in ns per call (or spans/s for the
/// thread cases).
fn case(name: &str, iters: u64) {
    let spans = (iters / 10).max(1);
    let (base, measured) = match name {
        "floor" => (time(spans, plain), time(spans, floor)),
        "disabled" => {
            install(Noop { max: Level::ERROR });
            (time(iters, plain), time(iters, instrumented))
        }
        "no-subscriber" => (time(iters, plain), time(iters, instrumented)),
        "async-no-subscriber" => (time_async(iters, plain_async), time_async(iters, instrumented_async)),
        "async-await-no-subscriber" => (
            time_async_dyn(iters, plain_await),
            time_async_dyn(iters, instrumented_await),
        ),
        "async-await-block" => (time_async_dyn(iters, plain_await), time_async_dyn(iters, block_await)),
        "async-dyn-no-subscriber" => (
            time_async_dyn(iters, plain_async),
            time_async_dyn(iters, instrumented_async),
        ),
        "noop" => {
            install(Noop { max: Level::TRACE });
            (time(spans, plain), time(spans, instrumented))
        }
        "async-await-noop" => {
            install(Noop { max: Level::TRACE });
            (time_async_dyn(spans, plain_await), time_async_dyn(spans, instrumented_await))
        }
        "after-await-noop" => {
            install(Noop { max: Level::TRACE });
            (time(spans, after_await_plain), time(spans, after_await_instrumented))
        }
        #[cfg(feature = "registry")]
        "registry" => {
            install(kestrin::registry());
            (time(spans, plain), time(spans, instrumented))
        }
        #[cfg(feature = "registry")]
        "disabled-by-target" => {
            // Enabled at INFO for another target only: the level passes the
            // global hint, so the call site's cached interest decides.
            let filter: kestrin::filter::Filter = "warn,elsewhere=trace".parse().unwrap();
            install(kestrin::registry().with(kestrin::registry::Layer::with_filter(Count, filter)));
            (time(iters, plain), time(iters, instrumented))
        }
        threads if threads.starts_with("threads-") => {
            let count: usize = threads["threads-".len()..].parse().unwrap();
            install(Noop { max: Level::TRACE });
            let one = threads_rate(1, spans);
            let many = threads_rate(count, spans);
            (one, many)
        }
        other => panic!("unknown case {other}"),
    };
    println!("{base} {measured}");
}

#[cfg(feature = "registry")]
struct Count;
#[cfg(feature = "registry")]
impl kestrin::registry::Layer for Count {}

fn main() {
    let args: Vec<String> = std::env::args().collect();
    if args.get(1).map(String::as_str) == Some("case") {
        case(&args[2], args[3].parse().unwrap());
        return;
    }
    let iters: u64 = args.get(1).and_then(|s| s.parse().ok()).unwrap_or(20_000_000);
    let rounds: usize = args.get(2).and_then(|s| s.parse().ok()).unwrap_or(3);
    let cores = std::thread::available_parallelism().map_or(4, |n| n.get());
    let mut counts = vec![2, 4, 8];
    counts.retain(|&n| n < cores);
    counts.push(cores);
    let mut cases: Vec<String> = ["floor", "disabled", "no-subscriber", "async-no-subscriber", "async-dyn-no-subscriber", "async-await-no-subscriber", "async-await-block", "noop", "async-await-noop", "after-await-noop"]
        .iter()
        .map(|s| s.to_string())
        .collect();
    if cfg!(feature = "registry") {
        cases.push("registry".into());
        cases.push("disabled-by-target".into());
    }
    cases.extend(counts.iter().map(|n| format!("threads-{n}")));

    let me = std::env::current_exe().unwrap();
    // Best per case: the lowest times, the highest rates.
    let mut best: Vec<(f64, f64)> = vec![(f64::INFINITY, f64::INFINITY); cases.len()];
    let mut rates: Vec<(f64, f64)> = vec![(0.0, 0.0); cases.len()];
    for _ in 0..rounds {
        for (at, name) in cases.iter().enumerate() {
            let out = Command::new(&me).args(["case", name, &iters.to_string()]).output().unwrap();
            let text = String::from_utf8_lossy(&out.stdout);
            let mut parts = text.split_whitespace().map(|s| s.parse::<f64>().unwrap_or(f64::NAN));
            let (a, b) = (parts.next().unwrap_or(f64::NAN), parts.next().unwrap_or(f64::NAN));
            if name.starts_with("threads-") {
                rates[at] = (rates[at].0.max(a), rates[at].1.max(b));
            } else {
                best[at] = (best[at].0.min(a), best[at].1.min(b));
            }
        }
    }
    let get = |name: &str| cases.iter().position(|c| c == name).map(|at| best[at]);
    println!("iterations: {iters} per timing ({} for the cases that make spans); best of 3 timings x {rounds} interleaved rounds; a process per case, subscriber installed globally", iters / 10);
    let floor = get("floor").unwrap();
    let floor_adds = floor.1 - floor.0;
    println!("  {:<44} {:8.2} ns/call  plain {:6.2}  adds {:+.2} ns", "floor (thread-local push/pop + shared atomic)", floor.1, floor.0, floor_adds);
    let rows: [(&str, &str, Option<f64>); 11] = [
        ("disabled", "disabled call (subscriber max ERROR, fn at INFO)", Some(2.0)),
        ("disabled-by-target", "disabled by target (cached interest)", Some(2.0)),
        ("no-subscriber", "no subscriber installed", None),
        ("async-no-subscriber", "async fn made + polled, no subscriber", Some(1.0)),
        ("async-dyn-no-subscriber", "  the same, polled through dyn Future", Some(1.0)),
        ("async-await-no-subscriber", "  one that awaits, through dyn Future", Some(1.0)),
        ("async-await-block", "  its body in an inner block, no attribute", None),
        ("noop", "enabled span, no-op subscriber", None),
        ("registry", "enabled span, registry without layers", None),
        ("async-await-noop", "an awaiting async fn, no-op subscriber (dyn)", None),
        ("after-await-noop", "  a sync fn after it, in its span's cell", None),
    ];
    for (name, label, limit) in rows {
        let Some((base, t)) = get(name) else { continue };
        let adds = t - base;
        let target = match (name, limit) {
            ("noop", _) => format!("{:.1}x the floor's addition (target <= 3x)", adds / floor_adds),
            ("registry", _) => format!("{:.1}x the floor's addition", adds / floor_adds),
            (_, Some(limit)) => format!("(target <= {limit} ns)"),
            _ => String::new(),
        };
        println!("  {label:<44} {t:8.2} ns/call  plain {base:6.2}  adds {adds:+.2} ns  {target}");
    }
    println!("threads on one shared no-op subscriber (spans/s, aggregate; target >= T/2 x one thread):");
    for (at, name) in cases.iter().enumerate() {
        if let Some(count) = name.strip_prefix("threads-") {
            let count: f64 = count.parse().unwrap();
            let (one, many) = rates[at];
            println!(
                "  T={count:<3} {:8.1} M/s   one thread {:6.1} M/s   ratio {:.1} (target >= {:.1})",
                many / 1e6,
                one / 1e6,
                many / one,
                count / 2.0
            );
        }
    }
}
