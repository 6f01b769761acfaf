//! Calls per second of an instrumented function against the same function
//! without the attribute: with a subscriber that disables the function's
//! level (the emitted code should cost only its level checks), with no
//! subscriber at all, and with the level enabled (the cost of creating and
//! entering the span).
//!
//! usage: bench-runtime [ITERATIONS]   (default 20,000,000; a tenth of it
//! for the enabled case)

use std::hint::black_box;
use std::sync::atomic::{AtomicU64, Ordering};
use std::time::Instant;

use kestrin::field::FieldSet;
use kestrin::{Attributes, Event, Id, Level, Subscriber};

/// Records nothing; enables the levels up to `max`.
struct Filter {
    max: Level,
    next: AtomicU64,
}

impl Filter {
    fn new(max: Level) -> Self {
        Filter { max, next: AtomicU64::new(1) }
    }
}

impl Subscriber for Filter {
    fn enabled(&self, level: Level, _target: &str) -> bool {
        level.is_enabled_by(self.max)
    }
    // A filtering subscriber states its level, as real ones do, so that
    // disabled levels are refused before any dispatch.
    fn max_level_hint(&self) -> Level {
        self.max
    }
    fn new_span(&self, _span: &Attributes<'_>) -> Id {
        Id::from_u64(self.next.fetch_add(1, Ordering::Relaxed))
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
#[cfg(feature = "macro")]
#[kestrin::instrument]
#[inline(never)]
fn instrumented(a: u64, name: &str) -> u64 {
    a.wrapping_mul(0x9e37_79b9_7f4a_7c15) ^ name.len() as u64
}

/// The same function with the wrapper the attribute emits written out by
/// hand, so the run-time figure exists apart from the macro.
#[inline(never)]
fn hand_expanded(a: u64, name: &str) -> u64 {
    #[allow(clippy::suspicious_else_formatting)]
    {
        let __kestrin_attr_span;
        let __kestrin_attr_guard;
        if ::kestrin::level_enabled!(::kestrin::Level::INFO)
            || ::kestrin::if_log_enabled!(::kestrin::Level::INFO, { true } else { false })
        {
            __kestrin_attr_span = ::kestrin::span!(target: module_path!(), ::kestrin::Level::INFO, "hand_expanded", a = a, name = name,);
            __kestrin_attr_guard = __kestrin_attr_span.enter();
        }
        #[warn(clippy::suspicious_else_formatting)]
        {
            #[allow(unreachable_code, clippy::diverging_sub_expression, clippy::needless_return)]
            if false {
                let __kestrin_attr_fake_return: u64 = loop {};
                return __kestrin_attr_fake_return;
            }
            {
                a.wrapping_mul(0x9e37_79b9_7f4a_7c15) ^ name.len() as u64
            }
        }
    }
}

/// Best of five timings of `iters` calls, in nanoseconds per call.
fn time(iters: u64, f: fn(u64, &str) -> u64) -> f64 {
    let mut best = f64::INFINITY;
    for _ in 0..5 {
        let start = Instant::now();
        let mut acc = 0u64;
        for i in 0..iters {
            acc ^= f(black_box(i), black_box("request"));
        }
        black_box(acc);
        let ns = start.elapsed().as_nanos() as f64 / iters as f64;
        best = best.min(ns);
    }
    best
}

fn main() {
    let iters: u64 = std::env::args()
        .nth(1)
        .and_then(|s| s.parse().ok())
        .unwrap_or(20_000_000);
    let enabled_iters = (iters / 10).max(1);

    let mut cases: Vec<(&str, fn(u64, &str) -> u64)> = Vec::new();
    #[cfg(feature = "macro")]
    cases.push(("#[instrument]", instrumented));
    cases.push(("hand-written wrapper", hand_expanded));

    println!("iterations: {iters} per timing (enabled: {enabled_iters}), best of 5");

    let base = kestrin::dispatch::with_default(Filter::new(Level::ERROR), || time(iters, plain));
    println!("level disabled (subscriber max ERROR, fn at INFO):");
    println!("  {:<22} {:8.2} ns/call  {:8.1} M calls/s", "uninstrumented", base, 1e3 / base);
    for (name, f) in &cases {
        let t = kestrin::dispatch::with_default(Filter::new(Level::ERROR), || time(iters, *f));
        println!(
            "  {:<22} {:8.2} ns/call  {:8.1} M calls/s  overhead {:+.2} ns/call (target <= 2 ns)",
            name, t, 1e3 / t, t - base
        );
    }

    let base_none = time(iters, plain);
    println!("no subscriber installed:");
    println!("  {:<22} {:8.2} ns/call", "uninstrumented", base_none);
    for (name, f) in &cases {
        let t = time(iters, *f);
        println!("  {:<22} {:8.2} ns/call  overhead {:+.2} ns/call", name, t, t - base_none);
    }

    let base_on = kestrin::dispatch::with_default(Filter::new(Level::TRACE), || time(enabled_iters, plain));
    println!("level enabled (subscriber max TRACE, records nothing):");
    println!("  {:<22} {:8.2} ns/call", "uninstrumented", base_on);
    for (name, f) in &cases {
        let t = kestrin::dispatch::with_default(Filter::new(Level::TRACE), || time(enabled_iters, *f));
        println!(
            "  {:<22} {:8.2} ns/call  span created and entered: {:+.2} ns/call",
            name, t, t - base_on
        );
    }
}
