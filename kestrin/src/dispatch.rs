//! Which subscriber receives the spans and events of the current thread.
//!
//! A subscriber installed with [`with_default`] serves the current thread for
//! the duration of a closure; otherwise the global default, installed once
//! with [`set_global_default`], serves every thread.

use std::cell::Cell;
use std::fmt;
use std::ptr::NonNull;
use std::sync::atomic::{AtomicU64, AtomicU8, Ordering};
use std::sync::{Arc, OnceLock};

use crate::callsite::{self, Callsite, Interest, Kind, Metadata};
use crate::level::Level;
use crate::subscriber::Subscriber;

/// A shared handle to a subscriber.
#[derive(Clone)]
pub struct Dispatch {
    subscriber: Arc<dyn Subscriber>,
    // The value `subscriber` shares, found once: a call of the subscriber
    // then reads it instead of working out where the `Arc` keeps it.
    value: NonNull<dyn Subscriber>,
    // The registry whose span callbacks are exactly the subscriber's, found
    // once here: spans of this subscriber are then handed to it directly.
    direct: Option<NonNull<crate::registry::Registry>>,
}

// SAFETY: `value` and `direct` point into the subscriber that `subscriber`
// shares and are only read as shared references; `Subscriber: Send + Sync`.
unsafe impl Send for Dispatch {}
unsafe impl Sync for Dispatch {}

impl Dispatch {
    /// Wraps a subscriber.
    pub fn new<S: Subscriber>(subscriber: S) -> Self {
        let subscriber: Arc<dyn Subscriber> = Arc::new(subscriber);
        let direct = subscriber.__direct().map(NonNull::from);
        let value = NonNull::from(&*subscriber);
        Dispatch {
            subscriber,
            value,
            direct,
        }
    }

    /// The registry that receives this subscriber's span callbacks
    /// unchanged, when there is one.
    #[inline]
    pub(crate) fn direct(&self) -> Option<&crate::registry::Registry> {
        // SAFETY: the reference came from `__direct(&self)` on the value the
        // `Arc` shares, so it lives at least as long as that value, which
        // outlives `self`; the value is never reached mutably (the `Arc` is
        // private and never asked for `get_mut`).
        self.direct.map(|registry| unsafe { registry.as_ref() })
    }

    /// The subscriber behind this handle.
    #[inline]
    pub fn subscriber(&self) -> &dyn Subscriber {
        // SAFETY: `value` is the value that `subscriber` shares, which lives
        // at least as long as `self`; it is never reached mutably (see
        // `direct`).
        unsafe { self.value.as_ref() }
    }

    /// The subscriber as a registry, when it is one (also behind an `Arc`
    /// or a `Box`).
    pub fn registry(&self) -> Option<&crate::registry::Registry> {
        self.subscriber.__registry()
    }

    /// What tells this subscriber apart: its address.
    #[inline]
    pub(crate) fn key(&self) -> usize {
        self.value.as_ptr() as *const () as usize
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

impl<S: Subscriber> From<S> for Dispatch {
    fn from(subscriber: S) -> Self {
        Dispatch::new(subscriber)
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
#[inline(always)]
fn with_scoped<R>(f: impl FnOnce(Option<&Dispatch>) -> R) -> R {
    let scoped = SCOPED.try_with(Cell::get).ok().flatten();
    // SAFETY: while set, the pointer comes from the `&Dispatch` borrowed by a
    // `with_dispatch` call still running on this thread (see `SCOPED`).
    f(scoped.map(|ptr| unsafe { ptr.as_ref() }))
}

/// The subscriber serving this thread, borrowed.
#[derive(Clone, Copy)]
pub(crate) enum Current<'a> {
    Global(&'static Dispatch),
    Scoped(&'a Dispatch),
}

impl Current<'_> {
    #[inline]
    pub(crate) fn dispatch(&self) -> &Dispatch {
        match self {
            Current::Global(dispatch) => dispatch,
            Current::Scoped(dispatch) => dispatch,
        }
    }
}

/// Runs `f` on this thread's subscriber, without cloning its handle.
#[inline(always)]
pub(crate) fn with_current<R>(f: impl FnOnce(Option<Current<'_>>) -> R) -> R {
    // One call of `f`, so that it is inlined here.
    with_scoped(|scoped| {
        f(match scoped {
            Some(dispatch) => Some(Current::Scoped(dispatch)),
            None => GLOBAL_DEFAULT.get().map(Current::Global),
        })
    })
}

/// Raises the global level hint to what the global subscriber now says.
pub(crate) fn refresh_max_level() {
    if let Some(dispatch) = GLOBAL_DEFAULT.get() {
        raise_max_level(dispatch);
    }
}

/// The global default, when one is set.
#[inline]
pub(crate) fn global() -> Option<&'static Dispatch> {
    GLOBAL_DEFAULT.get()
}

/// The current thread's subscriber: the innermost scoped one, else the
/// global default, else none.
pub fn current() -> Option<Dispatch> {
    with_scoped(|scoped| scoped.or_else(|| GLOBAL_DEFAULT.get()).cloned())
}

/// Runs `f` with the current thread's subscriber, without cloning it.
pub fn get_current<R>(f: impl FnOnce(&Dispatch) -> R) -> Option<R> {
    with_current(|current| current.map(|current| f(current.dispatch())))
}

/// True when the current subscriber records `level` for `target`; false
/// without a subscriber. The answer is not cached: `target` may be a
/// string of any lifetime.
#[inline]
pub fn enabled(level: Level, target: &str) -> bool {
    // Inlined into the caller: a level above every installed subscriber's
    // hint (or any level before the first installation) costs one load.
    passes_hint(level) && ask_uncached(&Metadata::hint(level, target))
}

/// True when the current subscriber records what `meta` describes; for
/// metadata made at run time (a bridge from another logging system), so
/// the answer is not cached.
#[inline]
pub fn enabled_meta(meta: &Metadata<'_>) -> bool {
    passes_hint(meta.level()) && ask_uncached(meta)
}

#[inline(never)]
fn ask_uncached(meta: &Metadata<'_>) -> bool {
    with_current(|current| match current {
        Some(current) => asks_enabled(current.dispatch().subscriber(), meta),
        None => unserved(meta.kind(), meta.level(), meta.target()),
    })
}

/// `subscriber.enabled_for(meta)` as the runtime's own work: a filter that
/// logs while it answers is asked again about what it logs, down to
/// [`NESTING_LIMIT`], and past it that is disabled (and counted), where it
/// would recurse until the stack overflows.
#[inline]
fn asks_enabled(subscriber: &dyn Subscriber, meta: &Metadata<'_>) -> bool {
    match Busy::enter() {
        Some(_busy) => subscriber.enabled_for(meta),
        None => false,
    }
}

/// `subscriber.register_callsite(meta)`, bounded as [`asks_enabled`] is:
/// past the limit the answer is `Sometimes`, which may be kept, since each
/// use then asks [`asks_enabled`].
#[inline]
fn asks_interest(subscriber: &dyn Subscriber, meta: &Metadata<'_>) -> Interest {
    match Busy::below_limit() {
        Some(_busy) => subscriber.register_callsite(meta),
        None => Interest::Sometimes,
    }
}

/// Whether a call that no subscriber serves is wanted all the same: with
/// the `log` bridge, an event (or a level question) that the `log` backend
/// takes. Spans are never forwarded.
#[inline]
fn unserved(_kind: Kind, _level: Level, _target: &str) -> bool {
    #[cfg(feature = "log")]
    return _kind != Kind::Span && crate::log_bridge::forwards(_level, _target);
    #[cfg(not(feature = "log"))]
    return false;
}

/// [`enabled`] of a call site whose target is a constant: cached.
#[inline(never)]
pub(crate) fn ask_hint(level: Level, target: &'static str) -> bool {
    ask_static(Kind::Hint, level, target, "")
}

/// True when `level` is within what some installed subscriber may enable:
/// the one load that a disabled call costs.
#[inline(always)]
pub(crate) fn passes_hint(level: Level) -> bool {
    level.verbosity() <= MAX_LEVEL.load(Ordering::Relaxed) || forwards_to_log(level)
}

/// With the `log` bridge, an event no subscriber serves may go to `log`.
#[inline(always)]
fn forwards_to_log(_level: Level) -> bool {
    #[cfg(feature = "log")]
    return crate::log_bridge::may_forward(_level);
    #[cfg(not(feature = "log"))]
    return false;
}

/// [`enabled_meta`] of a span past [`passes_hint`], out of line so that the
/// caller keeps only the level test.
#[inline(never)]
pub(crate) fn ask_span(level: Level, target: &'static str, name: &'static str) -> bool {
    ask_static(Kind::Span, level, target, name)
}

/// [`enabled_meta`] of an event past [`passes_hint`], out of line.
#[inline(never)]
pub(crate) fn ask_event(level: Level, target: &'static str) -> bool {
    ask_static(Kind::Event, level, target, "event")
}

/// The check of a call site whose strings are `'static`: the global
/// subscriber's cached interest when this thread has no scoped one.
#[inline(always)]
fn ask_static(kind: Kind, level: Level, target: &'static str, name: &'static str) -> bool {
    let meta = || Metadata::partial(name, target, level, kind);
    let scoped = SCOPED.try_with(Cell::get).ok().flatten();
    if scoped.is_none() {
        let Some(global) = GLOBAL_DEFAULT.get() else {
            return unserved(kind, level, target);
        };
        match callsite::known_interest(kind, level, target, name) {
            Some(Interest::Always) => return true,
            Some(Interest::Never) => return false,
            Some(Interest::Sometimes) => return asks_enabled(global.subscriber(), &meta()),
            None => {}
        }
    }
    ask_current(&meta())
}

/// Whether the span of an instrumented function's call site is enabled,
/// past [`passes_hint`]. A call site the global subscriber never wants is
/// answered here, inline, from the call site's own word (a thread with a
/// scoped subscriber asks that one instead); anything else goes out of line.
#[inline(always)]
pub(crate) fn ask_callsite(callsite: &'static Callsite) -> bool {
    if known_never(callsite) {
        return false;
    }
    ask_callsite_slow(callsite)
}

/// True when the span of `callsite` is known to be disabled without asking
/// anyone: the global subscriber never wants it, and this thread has no
/// scoped subscriber.
#[inline(always)]
pub(crate) fn known_never(callsite: &'static Callsite) -> bool {
    callsite.known_never() && SCOPED.try_with(Cell::get).ok().flatten().is_none()
}

#[inline(never)]
fn ask_callsite_slow(callsite: &'static Callsite) -> bool {
    with_current(|current| ask_callsite_in(callsite, current))
}

/// Whether `current` wants the span of `callsite`, past [`passes_hint`].
#[inline(always)]
pub(crate) fn ask_callsite_in(callsite: &'static Callsite, current: Option<Current<'_>>) -> bool {
    let meta = callsite.metadata();
    match current {
        None => unserved(Kind::Span, meta.level(), meta.target()),
        Some(Current::Scoped(dispatch)) => asks_enabled(dispatch.subscriber(), meta),
        Some(Current::Global(dispatch)) => {
            let subscriber = dispatch.subscriber();
            callsite.wanted(|| asks_enabled(subscriber, meta), || asks_interest(subscriber, meta))
        }
    }
}

/// `enabled` past the global hint: asks the current subscriber, or for the
/// global one its cached interest in the call site. Only for metadata whose
/// strings are `'static`: the cache keys call sites by their addresses.
#[inline]
fn ask_current(meta: &Metadata<'_>) -> bool {
    with_current(|current| match current {
        None => unserved(meta.kind(), meta.level(), meta.target()),
        Some(Current::Scoped(dispatch)) => asks_enabled(dispatch.subscriber(), meta),
        Some(Current::Global(dispatch)) => {
            let subscriber = dispatch.subscriber();
            match callsite::cached_interest(meta, || asks_interest(subscriber, meta)) {
                Interest::Always => true,
                Interest::Never => false,
                Interest::Sometimes => asks_enabled(subscriber, meta),
            }
        }
    })
}

// ---------------------------------------------------------------- nesting

/// How deeply spans and events may nest inside the runtime's own work on
/// one thread: a span or an event made while a subscriber callback (its
/// filters' answers included, or the formatting of a value it runs) is
/// already this deep on the thread is disabled. A value whose `Debug` logs is recorded, and so are the events
/// of its own values' formatting, down to this depth; a `Debug` that
/// formats through an instrumented `Display` of itself ends there instead
/// of recursing until the stack overflows.
pub const NESTING_LIMIT: u8 = 4;

thread_local! {
    // The depth of the runtime's work on this thread. A plain byte: no
    // destructor, nothing allocated, usable inside an allocator.
    static DEPTH: Cell<u8> = const { Cell::new(0) };
}

/// The runtime is at work on this thread while this lives. It keeps the
/// depth it found and puts it back when dropped: guards end in the reverse
/// order of their making (they are locals, never forgotten), and the depth
/// a span's make or exit leaves then depends on no read of what it wrote
/// itself, which spares the next span a wait on that store.
pub(crate) struct Busy(u8);

impl Busy {
    /// One level deeper, or `None` at the nesting limit (counted in
    /// [`dropped`]).
    #[inline]
    pub(crate) fn enter() -> Option<Busy> {
        let busy = Busy::below_limit();
        if busy.is_none() {
            count_past_nesting_limit();
        }
        busy
    }

    /// [`enter`](Busy::enter), counting nothing at the limit: for work
    /// that drops no record there.
    #[inline]
    pub(crate) fn below_limit() -> Option<Busy> {
        DEPTH
            .try_with(|depth| {
                let now = depth.get();
                (now < NESTING_LIMIT).then(|| {
                    depth.set(now + 1);
                    Busy(now)
                })
            })
            .ok()
            .flatten()
    }

    /// One level deeper, whatever the depth: for the callbacks that must
    /// run (enter, exit, close), which still count for what they make.
    #[inline]
    pub(crate) fn always() -> Busy {
        let now = DEPTH
            .try_with(|depth| {
                let now = depth.get();
                depth.set(now.saturating_add(1));
                now
            })
            .unwrap_or(0);
        Busy(now)
    }
}

impl Drop for Busy {
    #[inline]
    fn drop(&mut self) {
        let _ = DEPTH.try_with(|depth| depth.set(self.0));
    }
}

// What the runtime itself refused to record, process-wide: a dropped
// record is a fact about the process, whichever subscriber would have had
// it. Counted only on those rare paths, never on the span path itself.
static PAST_NESTING_LIMIT: AtomicU64 = AtomicU64::new(0);
static NO_CELL: AtomicU64 = AtomicU64::new(0);

/// The spans and events the runtime itself dropped so far in this process,
/// by cause; read with [`dropped`]. Lines an output dropped are counted by
/// [`fmt::dropped`](crate::fmt::dropped).
#[derive(Debug, Clone, Copy, PartialEq, Eq, Default)]
#[non_exhaustive]
pub struct DroppedRecords {
    /// Spans, events and recorded values made past [`NESTING_LIMIT`]
    /// inside the runtime's own work on a thread.
    pub past_nesting_limit: u64,
    /// Spans that found no free cell (more spans open at once than the
    /// runtime holds).
    pub no_cell: u64,
}

impl DroppedRecords {
    /// Every dropped record, whatever the cause.
    pub fn total(&self) -> u64 {
        self.past_nesting_limit + self.no_cell
    }
}

/// The spans and events the runtime dropped so far in this process.
pub fn dropped() -> DroppedRecords {
    DroppedRecords {
        past_nesting_limit: PAST_NESTING_LIMIT.load(Ordering::Relaxed),
        no_cell: NO_CELL.load(Ordering::Relaxed),
    }
}

#[cold]
pub(crate) fn count_past_nesting_limit() {
    PAST_NESTING_LIMIT.fetch_add(1, Ordering::Relaxed);
}

#[cold]
pub(crate) fn count_no_cell() {
    NO_CELL.fetch_add(1, Ordering::Relaxed);
}

/// True while the runtime is at work on this thread.
pub fn in_runtime_work() -> bool {
    DEPTH.try_with(|depth| depth.get() > 0).unwrap_or(true)
}
