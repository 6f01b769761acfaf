//! Which subscriber receives the spans and events of the current thread.
//!
//! A subscriber installed with [`with_default`] serves the current thread for
//! the duration of a closure; otherwise the global default, installed once
//! with [`set_global_default`], serves every thread.

use std::cell::Cell;
use std::fmt;
use std::ptr::NonNull;
use std::sync::atomic::{AtomicU8, Ordering};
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

// The most verbose level that any subscriber installed so far may enable,
// as `Level::verbosity` numbers it; 0 while none has been installed. It only
// rises: each installation raises it before the subscriber can be asked, so a
// level above it is disabled whatever the current subscriber is, and
// `enabled` answers such a level without looking the subscriber up.
static MAX_LEVEL: AtomicU8 = AtomicU8::new(0);

fn raise_max_level(dispatch: &Dispatch) {
    let hint = dispatch.subscriber().max_level_hint().verbosity();
    MAX_LEVEL.fetch_max(hint, Ordering::Relaxed);
}

thread_local! {
    // The innermost subscriber installed by `with_dispatch` on this thread.
    // It points at the `&Dispatch` that `with_dispatch` borrows for as long
    // as the pointer is set: the guard there restores the previous value
    // before the borrow ends, also when unwinding. No destructor, so it stays
    // usable during thread teardown.
    static SCOPED: Cell<Option<NonNull<Dispatch>>> = const { Cell::new(None) };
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
    let dispatch = Dispatch::new(subscriber);
    // Raised before the subscriber becomes visible to any thread.
    raise_max_level(&dispatch);
    GLOBAL_DEFAULT
        .set(dispatch)
        .map_err(|_| SetGlobalDefaultError)
}

/// Runs `f` with `subscriber` as the current thread's subscriber, then
/// restores the previous one (also when `f` panics).
pub fn with_default<S: Subscriber, R>(subscriber: S, f: impl FnOnce() -> R) -> R {
    with_dispatch(&Dispatch::new(subscriber), f)
}

/// Like [`with_default`], for a subscriber that is already shared.
pub fn with_dispatch<R>(dispatch: &Dispatch, f: impl FnOnce() -> R) -> R {
    struct Restore(Option<NonNull<Dispatch>>);
    impl Drop for Restore {
        fn drop(&mut self) {
            SCOPED.with(|scoped| scoped.set(self.0));
        }
    }
    raise_max_level(dispatch);
    let _restore = Restore(SCOPED.with(|scoped| scoped.replace(Some(NonNull::from(dispatch)))));
    f()
}

/// Runs `f` on the current thread's scoped subscriber, if any, without
/// cloning its handle.
fn with_scoped<R>(f: impl FnOnce(Option<&Dispatch>) -> R) -> R {
    let scoped = SCOPED.with(Cell::get);
    // SAFETY: while set, the pointer comes from the `&Dispatch` borrowed by a
    // `with_dispatch` call still running on this thread (see `SCOPED`).
    f(scoped.map(|ptr| unsafe { ptr.as_ref() }))
}

/// The current thread's subscriber: the innermost scoped one, else the
/// global default, else none.
pub fn current() -> Option<Dispatch> {
    with_scoped(|scoped| scoped.or_else(|| GLOBAL_DEFAULT.get()).cloned())
}

/// True when the current subscriber records `level` for `target`; false
/// without a subscriber.
#[inline]
pub fn enabled(level: Level, target: &str) -> bool {
    // Inlined into the caller: a level above every installed subscriber's
    // hint (or any level before the first installation) costs one load.
    level.verbosity() <= MAX_LEVEL.load(Ordering::Relaxed) && ask_current(level, target)
}

/// `enabled` past the global hint: asks the current subscriber.
fn ask_current(level: Level, target: &str) -> bool {
    with_scoped(|scoped| {
        scoped
            .or_else(|| GLOBAL_DEFAULT.get())
            .is_some_and(|dispatch| dispatch.subscriber().enabled(level, target))
    })
}
