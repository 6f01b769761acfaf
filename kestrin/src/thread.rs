//! Threads that keep the subscriber of the thread that starts them.
//!
//! A subscriber installed with [`dispatch::with_default`] (as
//! [`testing::capture`](crate::testing::capture) does) serves only the thread
//! that installed it: tests run in parallel, each on its own thread, and a
//! capture that took in every thread's records would mix the records of
//! unrelated tests. A thread that a test starts itself gets the test's
//! subscriber by being started with [`spawn`], or by running its work through
//! [`carry`]; its records then join the test's own.
//!
//! ```
//! use kestrin::testing::{capture, Record};
//!
//! let (_, records) = capture(|| {
//!     kestrin::info!("on the test's thread");
//!     kestrin::thread::spawn(|| kestrin::info!("on a spawned thread"))
//!         .join()
//!         .unwrap();
//!     std::thread::scope(|scope| {
//!         scope.spawn(kestrin::thread::carry(|| kestrin::info!("on a scoped thread")));
//!     });
//! });
//! assert_eq!(records.len(), 3);
//! ```
//!
//! Spans do not cross threads by themselves: a span created on the new
//! thread is a root span unless it names its parent, for example
//! `span!(parent: &outer, ...)` with a clone of the outer span moved into
//! the closure.

use crate::dispatch;

/// Wraps `f` so that it runs with the subscriber current where `carry` is
/// called (if any), on whichever thread it runs.
pub fn carry<F, R>(f: F) -> impl FnOnce() -> R + Send
where
    F: FnOnce() -> R + Send,
{
    let current = dispatch::current();
    move || match current {
        Some(dispatch) => dispatch::with_dispatch(&dispatch, f),
        None => f(),
    }
}

/// [`std::thread::spawn`], with the new thread using the subscriber current
/// on the calling thread.
pub fn spawn<F, R>(f: F) -> std::thread::JoinHandle<R>
where
    F: FnOnce() -> R + Send + 'static,
    R: Send + 'static,
{
    std::thread::spawn(carry(f))
}
