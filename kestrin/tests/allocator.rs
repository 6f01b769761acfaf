//! A global allocator whose helper is instrumented, under a subscriber that
//! enables everything and formats every value: spans are made from inside
//! the allocator, and formatting them allocates again. The program must run
//! and count right. A test binary of its own, since the allocator is the
//! whole process's.

use std::alloc::{GlobalAlloc, Layout, System};
use std::sync::atomic::{AtomicU64, Ordering};
use std::sync::Arc;

use kestrin::registry::{Context, Layer};
use kestrin::{Attributes, Event, Id};

struct Counting;

static ALLOCATIONS: AtomicU64 = AtomicU64::new(0);

#[kestrin::instrument(level = "trace")]
fn note(size: usize) {
    ALLOCATIONS.fetch_add(1, Ordering::Relaxed);
}

unsafe impl GlobalAlloc for Counting {
    unsafe fn alloc(&self, layout: Layout) -> *mut u8 {
        note(layout.size());
        System.alloc(layout)
    }
    unsafe fn dealloc(&self, ptr: *mut u8, layout: Layout) {
        System.dealloc(ptr, layout)
    }
}

#[global_allocator]
static GLOBAL: Counting = Counting;

/// Formats every value it is given (which allocates) and counts spans.
#[derive(Default)]
struct Formats {
    spans: AtomicU64,
    closes: AtomicU64,
    bytes: AtomicU64,
}

struct Layered(Arc<Formats>);

impl Layer for Layered {
    fn on_new_span(&self, attrs: &Attributes<'_>, _id: &Id, _ctx: Context<'_>) {
        self.0.spans.fetch_add(1, Ordering::Relaxed);
        for (name, value) in attrs.fields().iter() {
            let text = format!("{name}={value:?}");
            self.0.bytes.fetch_add(text.len() as u64, Ordering::Relaxed);
        }
    }
    fn on_event(&self, event: &Event<'_>, _ctx: Context<'_>) {
        let text = format!("{:?}", event.fields());
        self.0.bytes.fetch_add(text.len() as u64, Ordering::Relaxed);
    }
    fn on_close(&self, _id: Id, _ctx: Context<'_>) {
        self.0.closes.fetch_add(1, Ordering::Relaxed);
    }
}

#[test]
fn an_instrumented_allocator_helper_runs_and_counts_right() {
    let formats = Arc::new(Formats::default());
    kestrin::registry().with(Layered(Arc::clone(&formats))).init();

    let before = ALLOCATIONS.load(Ordering::Relaxed);
    let spans_before = formats.spans.load(Ordering::Relaxed);
    let mut total = 0u64;
    let mut keep = Vec::new();
    for n in 0..1000u64 {
        let boxed = Box::new(n);
        total += *boxed;
        keep.push(boxed);
        kestrin::info!(n, "pushed");
    }
    assert_eq!(total, 999 * 1000 / 2);
    let allocations = ALLOCATIONS.load(Ordering::Relaxed) - before;
    let spans = formats.spans.load(Ordering::Relaxed) - spans_before;
    // At least the thousand boxes; every call of the helper is counted,
    // and each made its span, except those made while the runtime was
    // itself at work (formatting a value), which the nesting limit may cut.
    assert!(allocations >= 1000, "{allocations} allocations");
    assert!(spans >= 1000 && spans <= allocations, "{spans} spans for {allocations} allocations");
    drop(keep);
    let (spans, closes) = (formats.spans.load(Ordering::Relaxed), formats.closes.load(Ordering::Relaxed));
    assert!(closes <= spans && spans - closes <= 2, "{spans} spans, {closes} closed");
    assert!(formats.bytes.load(Ordering::Relaxed) > 0);
}
