//! Threads that come and go, each making spans: the cells a thread kept
//! for itself go back when it ends, so the runtime's memory stays flat and
//! new threads never run out of cells. A test binary of its own, since it
//! counts the whole process's heap.

use std::alloc::{GlobalAlloc, Layout, System};
use std::sync::atomic::{AtomicIsize, AtomicU64, Ordering};

struct Counting;

static LIVE: AtomicIsize = AtomicIsize::new(0);

unsafe impl GlobalAlloc for Counting {
    unsafe fn alloc(&self, layout: Layout) -> *mut u8 {
        let p = System.alloc(layout);
        if !p.is_null() {
            LIVE.fetch_add(layout.size() as isize, Ordering::SeqCst);
        }
        p
    }
    unsafe fn dealloc(&self, ptr: *mut u8, layout: Layout) {
        System.dealloc(ptr, layout);
        LIVE.fetch_sub(layout.size() as isize, Ordering::SeqCst);
    }
}

#[global_allocator]
static GLOBAL: Counting = Counting;

struct Spans(AtomicU64);

impl kestrin::Subscriber for Spans {
    fn enabled(&self, _: kestrin::Level, _: &str) -> bool {
        true
    }
    fn new_span(&self, _: &kestrin::Attributes<'_>) -> kestrin::Id {
        kestrin::Id::from_u64(self.0.fetch_add(1, Ordering::Relaxed) + 1)
    }
    fn record(&self, _: kestrin::Id, _: &kestrin::field::FieldSet<'_>) {}
    fn follows_from(&self, _: kestrin::Id, _: kestrin::Id) {}
    fn event(&self, _: &kestrin::Event<'_>) {}
    fn enter(&self, _: kestrin::Id) {}
    fn exit(&self, _: kestrin::Id) {}
    fn close(&self, _: kestrin::Id) {}
}

fn spans_on_a_new_thread() {
    std::thread::spawn(|| {
        // More spans open at once than a block of cells holds.
        let spans: Vec<_> = (0..40).map(|_| kestrin::info_span!("work").entered()).collect();
        assert!(spans.iter().all(|s| !s.is_disabled()));
    })
    .join()
    .unwrap();
}

// The tests of this file one at a time: one counts the heap.
static ONE_AT_A_TIME: std::sync::Mutex<()> = std::sync::Mutex::new(());

#[test]
fn threads_that_end_give_their_cells_back() {
    let _one = ONE_AT_A_TIME.lock().unwrap_or_else(|p| p.into_inner());
    let _ = kestrin::dispatch::set_global_default(Spans(AtomicU64::new(0)));
    // The first threads make the cells that the later ones reuse.
    for _ in 0..4 {
        spans_on_a_new_thread();
    }
    let before = LIVE.load(Ordering::SeqCst);
    for _ in 0..300 {
        spans_on_a_new_thread();
    }
    let grown = LIVE.load(Ordering::SeqCst) - before;
    // Kept cells would be about 24 KiB a thread (7 MiB here); what is left
    // is the noise of the thread machinery.
    assert!(grown < 64 * 1024, "{grown} bytes kept after 300 threads ended");
}

/// Makes spans when its thread's locals are torn down.
struct SpansWhenDropped;

impl Drop for SpansWhenDropped {
    fn drop(&mut self) {
        let spans: Vec<_> = (0..40).map(|_| kestrin::info_span!("teardown").entered()).collect();
        assert!(spans.iter().all(|s| !s.is_disabled()));
    }
}

thread_local! {
    static TEARDOWN: SpansWhenDropped = const { SpansWhenDropped };
}

#[test]
fn spans_made_while_a_thread_ends_still_work() {
    let _one = ONE_AT_A_TIME.lock().unwrap_or_else(|p| p.into_inner());
    let _ = kestrin::dispatch::set_global_default(Spans(AtomicU64::new(0)));
    for _ in 0..50 {
        std::thread::spawn(|| {
            // Registered before the runtime's own thread-locals, so torn
            // down after them: its spans find the thread's list gone.
            TEARDOWN.with(|_| ());
            let _span = kestrin::info_span!("work").entered();
        })
        .join()
        .unwrap();
    }
}
