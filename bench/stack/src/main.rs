//! How deep a recursive function can go on a fixed stack, plain and with
//! `#[kestrin::instrument]`, with no subscriber and with one that enables
//! every span. A stack overflow kills the process, so every probe runs in a
//! child process (this binary again, `probe` mode) on a thread with a stack
//! of fixed size; the parent searches for the deepest recursion whose child
//! exits normally. Beside the depth, each probe measures the bytes one
//! recursion level really takes: the distance between the stack addresses
//! seen by the same callee at two consecutive levels.
//!
//! usage: bench-stack [STACK_KIB]            (default 1024) prints the table
//!        bench-stack probe CASE DEPTH KIB   one probe, prints `ok FRAME`

use std::hint::black_box;
use std::process::{Command, Stdio};
use std::sync::atomic::{AtomicU64, AtomicUsize, Ordering};

use kestrin::field::FieldSet;
use kestrin::{Attributes, Event, Id, Level, Subscriber};

/// Enables every level and records nothing, so that each level of the
/// recursion creates and enters a span without the subscriber keeping it.
/// The spans it has been asked to create, so that the parent can check
/// that the instrumented probes did create one per level.
struct EnableAll;

static SPANS: AtomicU64 = AtomicU64::new(0);

impl Subscriber for EnableAll {
    fn enabled(&self, _level: Level, _target: &str) -> bool {
        true
    }
    fn max_level_hint(&self) -> Level {
        Level::TRACE
    }
    fn new_span(&self, _span: &Attributes<'_>) -> Id {
        Id::from_u64(SPANS.fetch_add(1, Ordering::Relaxed) + 1)
    }
    fn record(&self, _span: Id, _fields: &FieldSet<'_>) {}
    fn follows_from(&self, _span: Id, _cause: Id) {}
    fn event(&self, _event: &Event<'_>) {}
    fn enter(&self, _span: Id) {}
    fn exit(&self, _span: Id) {}
    fn close(&self, _span: Id) {}
}

/// The recursion depth at which `mark` notes its stack address, and the
/// two addresses it saw there and one level deeper.
static MARK_AT: AtomicUsize = AtomicUsize::new(0);
static MARK_A: AtomicUsize = AtomicUsize::new(0);
static MARK_B: AtomicUsize = AtomicUsize::new(0);

/// Called at every level by both functions: the difference between the
/// addresses of its local at two consecutive levels is one level's stack.
#[inline(never)]
fn mark(n: u32) {
    let local = 0u8;
    let addr = black_box(&local) as *const u8 as usize;
    let at = MARK_AT.load(Ordering::Relaxed) as u32;
    if n == at {
        MARK_A.store(addr, Ordering::Relaxed);
    } else if n + 1 == at {
        MARK_B.store(addr, Ordering::Relaxed);
    }
}

/// The functions under test, without the attribute: one taking a single
/// integer, one taking an integer and a string. The work after the
/// recursive call keeps them from becoming loops in a release build.
#[inline(never)]
fn count(n: u32) -> u64 {
    mark(n);
    if n == 0 {
        return 0;
    }
    black_box(count(black_box(n - 1))) + 1
}

#[inline(never)]
fn walk(n: u32, label: &str) -> u64 {
    mark(n);
    if n == 0 {
        return label.len() as u64;
    }
    let below = walk(black_box(n - 1), label);
    black_box(below).wrapping_mul(31) ^ n as u64
}

/// The same functions with the attribute (level INFO, the arguments
/// recorded as fields).
#[kestrin::instrument]
#[inline(never)]
fn count_instrumented(n: u32) -> u64 {
    mark(n);
    if n == 0 {
        return 0;
    }
    black_box(count_instrumented(black_box(n - 1))) + 1
}

#[kestrin::instrument]
#[inline(never)]
fn walk_instrumented(n: u32, label: &str) -> u64 {
    mark(n);
    if n == 0 {
        return label.len() as u64;
    }
    let below = walk_instrumented(black_box(n - 1), label);
    black_box(below).wrapping_mul(31) ^ n as u64
}

/// (function, plain, instrumented), each run as `n: u32` to the bottom.
type Probe = fn(u32) -> u64;
const FUNCTIONS: [(&str, Probe, Probe); 2] = [
    ("count(n: u32)", count, count_instrumented),
    ("walk(n: u32, label: &str)", |n| walk(n, "probe"), |n| walk_instrumented(n, "probe")),
];

/// Runs one probe on a fresh thread with a stack of `kib` KiB: function
/// `fun` (an index into `FUNCTIONS`), `instrumented` or not, with or without
/// a subscriber, recursing `depth` deep. Returns the bytes one level takes
/// and the spans created. Overflowing the stack aborts the whole process,
/// which the parent sees.
fn probe(fun: usize, instrumented: bool, sub: bool, depth: u32, kib: usize) -> (usize, u64) {
    MARK_AT.store(depth.saturating_sub(1) as usize, Ordering::Relaxed);
    let (_, plain, inst) = FUNCTIONS[fun];
    let f = if instrumented { inst } else { plain };
    let worker = std::thread::Builder::new()
        .stack_size(kib * 1024)
        .spawn(move || {
            if !sub {
                black_box(f(black_box(depth)));
                return 0;
            }
            kestrin::dispatch::with_default(EnableAll, || black_box(f(black_box(depth))));
            SPANS.load(Ordering::Relaxed)
        })
        .expect("spawn the probe thread");
    let spans = worker.join().expect("the probe thread returns");
    (MARK_A.load(Ordering::Relaxed).abs_diff(MARK_B.load(Ordering::Relaxed)), spans)
}

/// One probe case: which function, instrumented or not, with or without a
/// subscriber.
#[derive(Clone, Copy)]
struct Case {
    fun: usize,
    instrumented: bool,
    sub: bool,
}

impl Case {
    fn args(self) -> [String; 3] {
        [self.fun.to_string(), (self.instrumented as u8).to_string(), (self.sub as u8).to_string()]
    }
}

/// Whether recursion `depth` deep fits, from a child process; the frame
/// size it measured when it does. An instrumented probe with a subscriber
/// must have created one span per level, or the figure means nothing.
fn fits(case: Case, depth: u32, kib: usize) -> Option<usize> {
    let exe = std::env::current_exe().expect("own executable");
    let out = Command::new(exe)
        .arg("probe")
        .args(case.args())
        .args([depth.to_string(), kib.to_string()])
        .stdin(Stdio::null())
        .stderr(Stdio::null())
        .output()
        .expect("run a probe");
    if !out.status.success() {
        return None;
    }
    let text = String::from_utf8_lossy(&out.stdout);
    let mut words = text.strip_prefix("ok ")?.split_whitespace();
    let frame = words.next()?.parse().ok()?;
    let spans: u64 = words.next()?.parse().ok()?;
    let expected = if case.instrumented && case.sub { depth as u64 + 1 } else { 0 };
    if spans != expected {
        eprintln!("probe at depth {depth} created {spans} spans, expected {expected}");
        std::process::exit(1);
    }
    Some(frame)
}

/// The deepest recursion that fits: doubling, then bisection.
fn deepest(case: Case, kib: usize) -> Option<(u32, usize)> {
    let mut frame = fits(case, 2, kib)?;
    let (mut good, mut bad) = (2u32, 0u32);
    while bad == 0 {
        if good >= 1 << 26 {
            return None;
        }
        match fits(case, good * 2, kib) {
            Some(f) => {
                good *= 2;
                frame = f;
            }
            None => bad = good * 2,
        }
    }
    while bad - good > 1 {
        let mid = good + (bad - good) / 2;
        match fits(case, mid, kib) {
            Some(f) => {
                good = mid;
                frame = f;
            }
            None => bad = mid,
        }
    }
    Some((good, frame))
}

fn main() {
    let args: Vec<String> = std::env::args().collect();
    if args.get(1).map(String::as_str) == Some("probe") {
        let num = |i: usize| -> usize { args[i].parse().expect("a number") };
        let (frame, spans) = probe(num(2), num(3) == 1, num(4) == 1, num(5) as u32, num(6));
        println!("ok {frame} {spans}");
        return;
    }
    let kib: usize = args.get(1).and_then(|s| s.parse().ok()).unwrap_or(1024);
    let profile = if cfg!(debug_assertions) { "debug" } else { "release" };
    println!("  {profile} build, thread stack {kib} KiB: deepest recursion that fits, bytes per level");
    println!(
        "  {:<28} {:<14} {:>8} {:>7} {:>8} {:>7} {:>7}",
        "function", "subscriber", "plain", "B/lvl", "instr.", "B/lvl", "ratio"
    );
    for (fun, (name, _, _)) in FUNCTIONS.iter().enumerate() {
        for sub in [false, true] {
            let plain = deepest(Case { fun, instrumented: false, sub }, kib);
            let inst = deepest(Case { fun, instrumented: true, sub }, kib);
            let cell = |r: Option<(u32, usize)>| match r {
                Some((d, f)) => format!("{d:>8} {f:>7}"),
                None => format!("{:>8} {:>7}", "-", "-"),
            };
            // The ratio of the frames, from the measured bytes per level.
            let ratio = match (plain, inst) {
                (Some((_, p)), Some((_, i))) if p > 0 => format!("{:.2}", i as f64 / p as f64),
                _ => "no figure".to_string(),
            };
            let label = if sub { "enables all" } else { "none" };
            println!("  {name:<28} {label:<14} {} {} {ratio:>7}", cell(plain), cell(inst));
        }
    }
    println!("  ratio = instrumented bytes per level / plain bytes per level (target <= 2 in debug)");
}
