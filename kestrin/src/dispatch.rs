//! Which subscriber receives the spans and events of the current thread.
//!
//! A subscriber installed with [`with_default`] serves the current thread for
//! the duration of a closure; otherwise the global default, installed once
//! with [`set_global_default`], serves every thread.

use std::cell::RefCell;
use std::fmt;
use std::sync::{Arc, OnceLock};

use crate::level::Level;
use crate::subscriber::Subscriber;

/// A shared handle to a subscriber.
#[derive(Clone)]
pub struct Dispatch {
    subscriber: Arc<dyn Subscriber>,
}

impl Dispatch {
    /// Wraps a subscriber.
    pub fn new<S: Subscriber>(subscriber: S) -> Self {
        Dispatch {
            subscriber: Arc::new(subscriber),
        }
    }

    /// The subscriber behind this handle.
    pub fn subscriber(&self) -> &dyn Subscriber {
        &*self.subscriber
    }

    /// True when both handles share one subscriber.
    pub fn same_as(&self, other: &Dispatch) -> bool {
        // Compare data pointers only: vtable pointers of one type may differ
        // between codegen units.
        std::ptr::eq(
            Arc::as_ptr(&self.subscriber) as *const (),
            Arc::as_ptr(&other.subscriber) as *const (),
        )
    }
}

impl fmt::Debug for Dispatch {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Dispatch")
            .field("subscriber", &Arc::as_ptr(&self.subscriber))
            .finish()
    }
}

// The one process-wide default: installing a subscriber for the whole
// program is global state by nature.
static GLOBAL_DEFAULT: OnceLock<Dispatch> = OnceLock::new();

thread_local! {
    // Subscribers installed by `with_default` on this thread, innermost last.
    static SCOPED: RefCell<Vec<Dispatch>> = const { RefCell::new(Vec::new()) };
}

/// The error of [`set_global_default`] when a global default is already set.
#[derive(Debug, Clone, PartialEq, Eq)]
pub struct SetGlobalDefaultError;

impl fmt::Display for SetGlobalDefaultError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str("a global default subscriber has already been set")
    }
}

impl std::error::Error for SetGlobalDefaultError {}

/// Installs `subscriber` for every thread that has no scoped subscriber.
/// Succeeds once per process.
pub fn set_global_default<S: Subscriber>(subscriber: S) -> Result<(), SetGlobalDefaultError> {
    GLOBAL_DEFAULT
        .set(Dispatch::new(subscriber))
        .map_err(|_| SetGlobalDefaultError)
}

/// Runs `f` with `subscriber` as the current thread's subscriber, then
/// restores the previous one (also when `f` panics).
pub fn with_default<S: Subscriber, R>(subscriber: S, f: impl FnOnce() -> R) -> R {
    with_dispatch(&Dispatch::new(subscriber), f)
}

/// Like [`with_default`], for a subscriber that is already shared.
pub fn with_dispatch<R>(dispatch: &Dispatch, f: impl FnOnce() -> R) -> R {
    struct Restore;
    impl Drop for Restore {
        fn drop(&mut self) {
            // During thread teardown the stack may already be gone.
            let _ = SCOPED.try_with(|scoped| scoped.borrow_mut().pop());
        }
    }
    SCOPED.with(|scoped| scoped.borrow_mut().push(dispatch.clone()));
    let _restore = Restore;
    f()
}

/// The current thread's subscriber: the innermost scoped one, else the
/// global default, else none.
pub fn current() -> Option<Dispatch> {
    let scoped = SCOPED
        .try_with(|scoped| scoped.borrow().last().cloned())
        .ok()
        .flatten();
    scoped.or_else(|| GLOBAL_DEFAULT.get().cloned())
}

/// True when the current subscriber records `level` for `target`; false
/// without a subscriber.
pub fn enabled(level: Level, target: &str) -> bool {
    current().is_some_and(|dispatch| dispatch.subscriber().enabled(level, target))
}
