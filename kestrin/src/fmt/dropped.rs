//! Counts of what the runtime's output dropped, and its own diagnostics,
//! which never fail the program.

use std::io::Write;
use std::sync::atomic::{AtomicU64, Ordering};

// Process-wide counters: a dropped line is a fact about the process's
// output, whichever subscriber or writer dropped it.
static WRITE_FAILED: AtomicU64 = AtomicU64::new(0);
static REENTRANT: AtomicU64 = AtomicU64::new(0);
static QUEUE_FULL: AtomicU64 = AtomicU64::new(0);
static DIAGNOSTICS: AtomicU64 = AtomicU64::new(0);

/// What was dropped so far in this process, by cause; read with
/// [`dropped`].
#[derive(Debug, Clone, Copy, PartialEq, Eq, Default)]
#[non_exhaustive]
pub struct Dropped {
    /// Lines whose writer returned an error (a full disk, a closed pipe, a
    /// rolling file that cannot be opened).
    pub write_failed: u64,
    /// Lines made while the same thread was inside a writer's `write`
    /// (a writer that logs), which would need that writer again.
    pub reentrant: u64,
    /// Lines a non-blocking writer refused because its queue was full
    /// (also counted by [`NonBlocking::dropped_lines`](super::NonBlocking::dropped_lines)).
    pub queue_full: u64,
    /// The runtime's own reports (bad `KESTRIN_LOG` or
    /// `KESTRIN_SPAN_EVENTS` entries) that stderr did not take.
    pub diagnostics: u64,
}

impl Dropped {
    /// Every dropped line, whatever the cause.
    pub fn total(&self) -> u64 {
        self.write_failed + self.reentrant + self.queue_full + self.diagnostics
    }
}

/// The lines dropped so far in this process.
///
/// ```
/// let before = kestrin::fmt::dropped();
/// assert!(kestrin::fmt::dropped().total() >= before.total());
/// ```
pub fn dropped() -> Dropped {
    Dropped {
        write_failed: WRITE_FAILED.load(Ordering::Relaxed),
        reentrant: REENTRANT.load(Ordering::Relaxed),
        queue_full: QUEUE_FULL.load(Ordering::Relaxed),
        diagnostics: DIAGNOSTICS.load(Ordering::Relaxed),
    }
}

pub(crate) fn count_write_failed() {
    WRITE_FAILED.fetch_add(1, Ordering::Relaxed);
}

pub(crate) fn count_reentrant() {
    REENTRANT.fetch_add(1, Ordering::Relaxed);
}

pub(crate) fn count_queue_full() {
    QUEUE_FULL.fetch_add(1, Ordering::Relaxed);
}

/// Writes one line of the runtime's own to stderr, `kestrin: ` first. A
/// stderr that cannot be written drops it (counted), where `eprintln!`
/// would panic.
pub(crate) fn report(message: std::fmt::Arguments<'_>) {
    let mut line = String::from("kestrin: ");
    super::value::write_guarded(&mut line, |out| std::fmt::Write::write_fmt(out, message));
    line.push('\n');
    if std::io::stderr().lock().write_all(line.as_bytes()).is_err() {
        DIAGNOSTICS.fetch_add(1, Ordering::Relaxed);
    }
}
