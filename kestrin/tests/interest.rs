//! The global subscriber's interest in each call site is asked once and
//! kept, until `rebuild_interest`. A test binary of its own: it installs
//! the global default.

use std::sync::atomic::{AtomicU64, AtomicU8, Ordering};
use std::sync::Arc;

use kestrin::callsite::{rebuild_interest, Interest};
use kestrin::registry::{Context, Filter, Layer};
use kestrin::{info, info_span, warn, Event, Level, LevelFilter, Metadata};

/// A filter changed at run time, counting how often it is asked.
struct Switch {
    max: AtomicU8,
    asked: AtomicU64,
}

impl Switch {
    fn level(&self) -> LevelFilter {
        match self.max.load(Ordering::Relaxed) {
            0 => LevelFilter::OFF,
            1 => LevelFilter::WARN,
            _ => LevelFilter::INFO,
        }
    }
}

struct Shared(Arc<Switch>);

impl Filter for Shared {
    fn enabled(&self, meta: &Metadata<'_>, _ctx: &Context<'_>) -> bool {
        self.0.asked.fetch_add(1, Ordering::Relaxed);
        self.0.level().allows(meta.level())
    }
    fn callsite_interest(&self, meta: &Metadata<'_>) -> Interest {
        self.0.asked.fetch_add(1, Ordering::Relaxed);
        Interest::from_enabled(self.0.level().allows(meta.level()))
    }
    fn max_level_hint(&self) -> Option<LevelFilter> {
        Some(self.0.level())
    }
}

struct Count(Arc<AtomicU64>);

impl Layer for Count {
    fn on_event(&self, _event: &Event<'_>, _ctx: Context<'_>) {
        self.0.fetch_add(1, Ordering::Relaxed);
    }
}

fn log(times: usize) {
    for _ in 0..times {
        info!("chatty");
        let _span = info_span!("work").entered();
    }
}

#[test]
fn interest_is_asked_once_per_call_site_until_rebuilt() {
    let switch = Arc::new(Switch {
        max: AtomicU8::new(1),
        asked: AtomicU64::new(0),
    });
    let events = Arc::new(AtomicU64::new(0));
    kestrin::registry()
        .with(Count(Arc::clone(&events)).with_filter(Shared(Arc::clone(&switch))))
        .init();

    warn!("one warning");
    log(1000);
    assert_eq!(events.load(Ordering::Relaxed), 1);
    // The two INFO call sites and the warning's, each asked once or twice
    // (interest, then the registry's per-layer check of an enabled one),
    // not once per call.
    let asked = switch.asked.load(Ordering::Relaxed);
    assert!(asked <= 6, "the filter was asked {asked} times");

    // More verbose at run time: the cached `Never` must go.
    switch.max.store(2, Ordering::Relaxed);
    rebuild_interest();
    log(10);
    assert_eq!(events.load(Ordering::Relaxed), 11);

    // And back off.
    switch.max.store(0, Ordering::Relaxed);
    rebuild_interest();
    let before = switch.asked.load(Ordering::Relaxed);
    log(1000);
    warn!("silenced");
    assert_eq!(events.load(Ordering::Relaxed), 11);
    assert!(switch.asked.load(Ordering::Relaxed) - before <= 3);
    assert!(!kestrin::enabled!(Level::WARN));
}
