//! Spans: periods of time that instrumented code enters and exits.
//!
//! A span's state lives in a cell of the runtime's own slab (see
//! `slab.rs`), so making one allocates nothing; a handle is the cell, the
//! subscriber's id of the span and the subscriber. The global subscriber is
//! referred to without a reference count; a scoped one (`with_default`) is
//! shared by its handles, since a span may outlive the scope it was made in.
//!
//! The spans entered on a thread are kept in a fixed array of that thread:
//! entering and exiting allocate nothing. Past [`MAX_ENTERED`] spans entered
//! at once on one thread, deeper spans still reach the subscriber but do not
//! become the current span.

use std::cell::Cell;
use std::fmt;
use std::marker::PhantomData;
use std::mem::ManuallyDrop;
use std::num::NonZeroU64;
use std::panic::Location;
use std::sync::atomic::Ordering;

use crate::callsite::{Callsite, Kind, Metadata};
use crate::dispatch::{self, Busy, Current, Dispatch};
use crate::field::{FieldSet, Value};
use crate::level::Level;
use crate::slab::{self, Meta, Slot, INLINE_NAMES};

/// The identity of a span within its subscriber. A registry's ids are
/// unique for the life of the process: an id is never given to another
/// span, even after its span closed.
#[derive(Clone, Copy, PartialEq, Eq, Hash, PartialOrd, Ord)]
pub struct Id(NonZeroU64);

impl Id {
    /// Makes an id from a non-zero number.
    ///
    /// # Panics
    /// When `number` is zero.
    #[inline]
    pub fn from_u64(number: u64) -> Id {
        Id(NonZeroU64::new(number).expect("span ids are non-zero"))
    }

    /// The id's number, as the subscriber assigned it.
    #[inline]
    pub fn into_u64(self) -> u64 {
        self.0.get()
    }
}

impl fmt::Debug for Id {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "Id({})", self.0)
    }
}

impl From<&Id> for Option<Id> {
    fn from(id: &Id) -> Self {
        Some(*id)
    }
}

impl From<&Span> for Option<Id> {
    fn from(span: &Span) -> Self {
        span.id()
    }
}

impl From<Span> for Option<Id> {
    fn from(span: Span) -> Self {
        span.id()
    }
}

/// A new span as a subscriber receives it.
pub struct Attributes<'a> {
    metadata: &'a Metadata<'static>,
    parent: Option<Id>,
    fields: FieldSet<'a>,
    // The runtime's cell of the span, when the runtime made it.
    pub(crate) cell: Option<(u32, &'static Slot)>,
}

impl<'a> Attributes<'a> {
    /// The attributes of a span of `metadata` under `parent`, with its
    /// initial field values: for a subscriber that hands spans on to
    /// another one.
    pub fn new(metadata: &'a Metadata<'static>, parent: Option<Id>, fields: FieldSet<'a>) -> Self {
        Attributes {
            metadata,
            parent,
            fields,
            cell: None,
        }
    }

    /// The span's metadata: name, target, level, location, field names.
    #[inline]
    pub fn metadata(&self) -> &Metadata<'a> {
        self.metadata
    }

    /// The span's name.
    #[inline]
    pub fn name(&self) -> &'static str {
        self.metadata.name()
    }

    /// The span's target, by default the module path of the call site.
    #[inline]
    pub fn target(&self) -> &'static str {
        self.metadata.target()
    }

    /// The span's level.
    #[inline]
    pub fn level(&self) -> Level {
        self.metadata.level()
    }

    /// The parent: the explicit `parent:`, or else the span current on the
    /// thread when this one was created; `None` for a root span.
    #[inline]
    pub fn parent(&self) -> Option<Id> {
        self.parent
    }

    /// The declared fields with their initial values, in the order written.
    #[inline]
    pub fn fields(&self) -> &FieldSet<'a> {
        &self.fields
    }
}

impl fmt::Debug for Attributes<'_> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Attributes")
            .field("metadata", &self.metadata)
            .field("parent", &self.parent)
            .field("fields", &self.fields)
            .finish()
    }
}

/// Where a new span or an event attaches.
#[doc(hidden)]
#[derive(Debug, Clone, Copy)]
pub enum Parent {
    /// Under the span current on this thread, if any.
    Current,
    /// Under the given span, or at the root for `None`.
    Explicit(Option<Id>),
}

impl Parent {
    pub(crate) fn resolve(self, dispatch: &Dispatch) -> Option<Id> {
        match self {
            Parent::Explicit(id) => id,
            Parent::Current => current_entry(dispatch.key()).map(|entry| entry.id()),
        }
    }
}

/// One handle of an open span: its cell, which holds the subscriber's id
/// of the span and the subscriber.
struct Handle(&'static Slot);

// SAFETY: a handle only counts a reference to its cell, whose shared state
// is atomic or written before the handle exists.
unsafe impl Send for Handle {}
unsafe impl Sync for Handle {}
// Nor can a panic leave that state torn for a handle to see after it is
// caught: a span, and a future that holds one (an instrumented `async fn`'s
// future across its `.await`s), is as unwind safe as it is without it.
impl std::panic::UnwindSafe for Handle {}
impl std::panic::RefUnwindSafe for Handle {}

impl Handle {
    #[inline]
    fn index(&self) -> u32 {
        self.0.index
    }

    #[inline]
    fn slot(&self) -> &'static Slot {
        self.0
    }

    #[inline]
    fn id(&self) -> Id {
        Id::from_u64(self.slot().id.load(Ordering::Relaxed))
    }

    #[inline]
    fn dispatch(&self) -> &Dispatch {
        dispatch_of(self.slot())
    }
}

#[inline]
fn dispatch_of(slot: &'static Slot) -> &'static Dispatch {
    match &slot.data().owner {
        Some(dispatch) => dispatch,
        None => dispatch::global().expect("a span of the global subscriber"),
    }
}

impl Clone for Handle {
    #[inline]
    fn clone(&self) -> Self {
        slab::clone_handle(self.slot());
        Handle(self.0)
    }
}

impl Drop for Handle {
    #[inline]
    fn drop(&mut self) {
        let slot = self.slot();
        if slab::is_shared(slot) {
            release_shared_dropped(self.index(), slot);
        } else if slab::sole_handle(slot) || slab::release_handle(slot) {
            close_dropped(self.index(), slot);
        }
    }
}

/// [`release_shared`] for a handle's drop, out of line.
#[inline(never)]
fn release_shared_dropped(index: u32, slot: &'static Slot) {
    release_shared(index, slot, dispatch_of(slot), None);
}

/// Drops a handle of a registry's span (`dispatch` is its subscriber),
/// closing the span when it was the last; `busy` as for [`close`]. When the
/// registry would tell no one of the close, the last handle frees the cell
/// in one step.
#[inline(always)]
fn release_shared(index: u32, slot: &'static Slot, dispatch: &Dispatch, busy: Option<Busy>) {
    if dispatch.direct().is_some_and(|registry| registry.close_unheard(slot)) && slab::release_if_last(slot) {
        // The guard ends before the cell is freed, as in `close_shared`.
        drop(busy);
        slab::free_released(index, slot);
        return;
    }
    if slab::release_shared_handle(slot) {
        close_shared(index, slot, busy);
    }
}

/// [`close`] for a handle's drop, out of line.
#[inline(never)]
fn close_dropped(index: u32, slot: &'static Slot) {
    let id = Id::from_u64(slot.id.load(Ordering::Relaxed));
    close(index, slot, id, dispatch_of(slot), None);
}

/// Closes the span `id` of `slot`, whose last handle is gone (released, or
/// the caller's sole one: `slab::sole_handle`); `dispatch` is the span's
/// subscriber. `busy` is the caller's nesting guard, when it
/// holds one already (it ends before the cell is freed, as a guard of this
/// call's own would).
#[inline(always)]
fn close(index: u32, slot: &'static Slot, id: Id, dispatch: &Dispatch, busy: Option<Busy>) {
    if !slab::is_shared(slot) {
        close_unshared(index, slot, id, dispatch, busy);
        return;
    }
    slab::begin_close(slot);
    close_shared(index, slot, busy);
}

/// [`close`] of a span no registry looks up.
#[inline(always)]
fn close_unshared(index: u32, slot: &'static Slot, id: Id, dispatch: &Dispatch, busy: Option<Busy>) {
    struct Free(u32, &'static Slot);
    impl Drop for Free {
        fn drop(&mut self) {
            slab::free_unshared(self.0, self.1);
        }
    }
    let _free = Free(index, slot);
    let _busy = busy.unwrap_or_else(Busy::always);
    unwind_safe(|| dispatch.subscriber().close(id));
}

/// Closes a registry's span, already marked closing; `busy` as for
/// [`close`].
#[inline(never)]
fn close_shared(index: u32, slot: &'static Slot, busy: Option<Busy>) {
    struct End(u32, &'static Slot);
    impl Drop for End {
        fn drop(&mut self) {
            slab::end_close(self.0, self.1, false);
        }
    }
    let id = Id::from_u64(slot.id.load(Ordering::Relaxed));
    let dispatch = dispatch_of(slot);
    let _end = End(index, slot);
    let _busy = busy.unwrap_or_else(Busy::always);
    // The cell is marked closing: it stays the span's until `_end`.
    unwind_safe(|| match dispatch.direct() {
        Some(registry) => registry.close_held(slot, id),
        None => dispatch.subscriber().close(id),
    });
}

/// Runs a subscriber's `exit` or `close`: while the thread unwinds from a
/// panic, a second panic of the subscriber would abort the process, so it
/// is caught and dropped.
#[inline]
fn unwind_safe(f: impl FnOnce()) {
    let _ = caught_while_unwinding(f);
}

/// Runs `f`, a call of the subscriber. While the thread unwinds from a
/// panic, a second one (the subscriber's, or that of a value it formats:
/// a span or event made in a `Drop`) would abort the process, so it is
/// caught: `None`, and the span or event is dropped.
#[inline]
pub(crate) fn caught_while_unwinding<R>(f: impl FnOnce() -> R) -> Option<R> {
    if std::thread::panicking() {
        std::panic::catch_unwind(std::panic::AssertUnwindSafe(f)).ok()
    } else {
        Some(f())
    }
}

/// A handle to a span. Clones share the span; it closes when the last
/// handle is dropped. A disabled span records nothing.
#[derive(Clone, Default)]
pub struct Span {
    inner: Option<Handle>,
}

// ---------------------------------------------------------------- entered

/// The most spans entered at once on one thread that the runtime tracks as
/// current; deeper ones are entered for the subscriber but do not become
/// the current span.
pub const MAX_ENTERED: usize = 128;

#[derive(Clone, Copy)]
struct Entry {
    index: u32,
    generation: u64,
    id: u64,
    owner: usize,
}

impl Entry {
    fn id(&self) -> Id {
        Id::from_u64(self.id)
    }
}

const NO_ENTRY: Entry = Entry {
    index: u32::MAX,
    generation: 0,
    id: 1,
    owner: 0,
};

#[allow(clippy::declare_interior_mutable_const)]
const EMPTY_CELL: Cell<Entry> = Cell::new(NO_ENTRY);

struct Stack {
    len: Cell<usize>,
    // Entries past `MAX_ENTERED`, counted only.
    lost: Cell<usize>,
    entries: [Cell<Entry>; MAX_ENTERED],
}

thread_local! {
    // No destructor and nothing to allocate: usable from an allocator and
    // during thread teardown.
    static ENTERED: Stack = const {
        Stack {
            len: Cell::new(0),
            lost: Cell::new(0),
            entries: [EMPTY_CELL; MAX_ENTERED],
        }
    };
}

fn push(entry: Entry) {
    let _ = ENTERED.try_with(|stack| {
        let len = stack.len.get();
        if len < MAX_ENTERED {
            stack.entries[len].set(entry);
            stack.len.set(len + 1);
        } else {
            stack.lost.set(stack.lost.get() + 1);
        }
    });
}

/// Takes the innermost entry of this span off the stack: guards dropped out
/// of order still remove their own span. True when it removed an entry of
/// this span; false when it took one off the count of entries past
/// [`MAX_ENTERED`] instead, which may leave this span's own entry behind.
fn pop(index: u32, generation: u64) -> bool {
    ENTERED
        .try_with(|stack| {
            let len = stack.len.get();
            if stack.lost.get() > 0 {
                stack.lost.set(stack.lost.get() - 1);
                return false;
            }
            // Plain loops, innermost first: they cost little in a debug build
            // too, where iterator adapters are calls. The innermost entry is
            // usually the one: no copy of the rest.
            let mut at = len;
            while at > 0 {
                at -= 1;
                let entry = stack.entries[at].get();
                if entry.index == index && entry.generation == generation {
                    if at + 1 == len {
                        stack.len.set(at);
                        return true;
                    }
                    let mut next = at + 1;
                    while next < len {
                        stack.entries[next - 1].set(stack.entries[next].get());
                        next += 1;
                    }
                    stack.len.set(len - 1);
                    return true;
                }
            }
            false
        })
        .unwrap_or(false)
}

/// Takes a span's entry off the stack when dropped; a cell whose entry
/// may have stayed behind is marked (`slab::mark_roamed`).
struct Pop(&'static Slot, u64);

impl Drop for Pop {
    #[inline]
    fn drop(&mut self) {
        if !pop(self.0.index, self.1) {
            slab::mark_roamed(self.0);
        }
    }
}

/// The innermost entered span of this thread that belongs to the
/// subscriber `owner`.
fn current_entry(owner: usize) -> Option<Entry> {
    ENTERED
        .try_with(|stack| {
            let mut at = stack.len.get();
            // Tested apart: the loop's setup then costs an empty stack
            // nothing.
            if at == 0 {
                return None;
            }
            while at > 0 {
                at -= 1;
                let entry = stack.entries[at].get();
                if entry.owner == owner {
                    return Some(entry);
                }
            }
            None
        })
        .ok()
        .flatten()
}

/// The cells of the spans entered on this thread for `owner`, innermost
/// first, with their generations.
pub(crate) fn entered_cells(owner_test: impl Fn(u32, u64) -> bool) -> Option<(u32, u64)> {
    ENTERED
        .try_with(|stack| {
            (0..stack.len.get())
                .rev()
                .map(|at| stack.entries[at].get())
                .find(|entry| owner_test(entry.index, entry.generation))
                .map(|entry| (entry.index, entry.generation))
        })
        .ok()
        .flatten()
}

// ---------------------------------------------------------------- creation

/// Where a span is made, as the macros and `#[instrument]` give it.
pub(crate) struct Site<'a> {
    // Name, target, level, location; the fields are the expansion's
    // constant array of field names when it has one, else empty (and the
    // names are those of `fields`). With no module path, the target stands
    // for it.
    pub meta: Metadata<'static>,
    pub parent: Parent,
    pub fields: &'a [(&'static str, &'a dyn Value)],
}

impl Site<'_> {
    /// The metadata of a call site that knows only its caller's location.
    pub(crate) fn meta_at(
        level: Level,
        target: &'static str,
        name: &'static str,
        module_path: Option<&'static str>,
        location: &'static Location<'static>,
    ) -> Metadata<'static> {
        Metadata::new(name, target, level, module_path, Some(location.file()), Some(location.line()), &[], Kind::Span)
    }
}

fn names_of(site: &Site<'_>, slot: &Slot) -> (&'static [&'static str], Option<Box<[&'static str]>>) {
    let constant = site.meta.fields();
    if !constant.is_empty() {
        return (constant, None);
    }
    if site.fields.len() <= INLINE_NAMES {
        (slot.copy_names(site.fields.iter().map(|&(name, _)| name)), None)
    } else {
        // More fields than the cell holds: the one case that allocates.
        let (lent, names) = slab::boxed_names(site.fields.iter().map(|&(name, _)| name).collect());
        (lent, Some(names))
    }
}

/// The cell of a span whose subscriber's `new_span` panicked: given back
/// without a close.
struct Unmade(u32, &'static Slot);

impl Drop for Unmade {
    fn drop(&mut self) {
        if slab::release_handle(self.1) {
            slab::begin_close(self.1);
            slab::end_close(self.0, self.1, false);
        }
    }
}

/// Makes the span of a `static` call site (an instrumented function's)
/// with `current`, under the current span: its cell refers to the call
/// site's metadata, whose field names are those of `fields`. The caller
/// holds the nesting guard. The span's handle, and its id.
#[inline(always)]
fn make_static(
    meta: &'static Metadata<'static>,
    fields: &[(&'static str, &dyn Value)],
    current: Current<'_>,
) -> Option<(Handle, Id)> {
    let Some((index, slot)) = slab::allocate(false) else {
        dispatch::count_no_cell();
        return None;
    };
    let dispatch = current.dispatch();
    let parent = current_entry(dispatch.key()).map(|entry| entry.id());
    slab::publish(slot, |data| {
        data.meta = Meta::Static(meta);
        // A free cell keeps no names and no owner (`slab::free` drops
        // them): nothing to drop or to write here.
        debug_assert!(data.more_names.is_none() && data.owner.is_none());
        data.parent = parent;
        if let Current::Scoped(dispatch) = current {
            data.owner = Some(dispatch.clone());
        }
    });
    let unmade = Unmade(index, slot);
    let attributes = Attributes {
        metadata: meta,
        parent,
        fields: FieldSet::new(fields),
        cell: Some((index, slot)),
    };
    // A panic caught while unwinding: `unmade` gives the cell back.
    let id = caught_while_unwinding(|| dispatch.subscriber().new_span(&attributes))?;
    std::mem::forget(unmade);
    slot.id.store(id.into_u64(), Ordering::Relaxed);
    Some((Handle(slot), id))
}

/// The span of a `static` call site whose level check has passed, with
/// the fields its metadata names.
#[inline(never)]
pub(crate) fn make_site(meta: &'static Metadata<'static>, fields: &[(&'static str, &dyn Value)]) -> Span {
    dispatch::with_current(|current| match current {
        Some(current) => site_in(meta, fields, current),
        None => Span::none(),
    })
}

#[inline(always)]
fn site_in(meta: &'static Metadata<'static>, fields: &[(&'static str, &dyn Value)], current: Current<'_>) -> Span {
    // Bounded nesting, as in `Span::make_with`.
    let Some(_busy) = Busy::enter() else {
        return Span::none();
    };
    Span {
        inner: make_static(meta, fields, current).map(|(handle, _)| handle),
    }
}

/// [`make_site`], entered at once: what making the span and
/// [`Span::entered`] do one after the other, under one nesting guard and
/// one look-up of the subscriber.
#[inline(never)]
pub(crate) fn make_site_entered(meta: &'static Metadata<'static>, fields: &[(&'static str, &dyn Value)]) -> EnteredSpan {
    dispatch::with_current(|current| match current {
        Some(current) => site_entered_in(meta, fields, current),
        None => EnteredSpan::none(),
    })
}

/// [`make_site_entered`] of `callsite`, past the global level hint: asks
/// the subscriber first, as `__private::site_enabled` does, with the same
/// look-up of it.
#[inline(never)]
pub(crate) fn make_site_entered_if(callsite: &'static Callsite, fields: &[(&'static str, &dyn Value)]) -> EnteredSpan {
    dispatch::with_current(|current| match current {
        Some(current) if dispatch::ask_callsite_in(callsite, Some(current)) => {
            site_entered_in(callsite.metadata(), fields, current)
        }
        _ => EnteredSpan::none(),
    })
}

/// [`make_site`] of `callsite`, asking the subscriber first, as
/// [`make_site_entered_if`].
#[inline(never)]
pub(crate) fn make_site_if(callsite: &'static Callsite, fields: &[(&'static str, &dyn Value)]) -> Span {
    dispatch::with_current(|current| match current {
        Some(current) if dispatch::ask_callsite_in(callsite, Some(current)) => site_in(callsite.metadata(), fields, current),
        _ => Span::none(),
    })
}

#[inline(always)]
fn site_entered_in(meta: &'static Metadata<'static>, fields: &[(&'static str, &dyn Value)], current: Current<'_>) -> EnteredSpan {
    // Declared before the nesting guard, so dropped after it: a span
    // whose subscriber's `enter` panics closes outside the guard, as it
    // does after `entered`.
    let span;
    let Some(busy) = Busy::enter() else {
        return EnteredSpan::none();
    };
    let Some((handle, id)) = make_static(meta, fields, current) else {
        return EnteredSpan::none();
    };
    let slot = handle.slot();
    let dispatch = current.dispatch();
    let entry = Entry {
        index: handle.index(),
        generation: slot.generation(),
        id: id.into_u64(),
        owner: dispatch.key(),
    };
    span = Span { inner: Some(handle) };
    // As in `enter`: pushed before the subscriber hears of it, taken
    // off again if `enter` panics.
    push(entry);
    let undo = Pop(slot, entry.generation);
    match dispatch.direct() {
        Some(registry) => registry.enter_held(slot, id),
        None => dispatch.subscriber().enter(id),
    }
    std::mem::forget(undo);
    drop(busy);
    EnteredSpan {
        span: ManuallyDrop::new(span),
        not_send: PhantomData,
    }
}

impl Span {
    /// A disabled span.
    pub const fn none() -> Span {
        Span { inner: None }
    }

    /// The innermost span entered on this thread that belongs to the current
    /// subscriber, or a disabled span.
    pub fn current() -> Span {
        dispatch::with_current(|current| {
            let Some(current) = current else {
                return Span::none();
            };
            let Some(entry) = current_entry(current.dispatch().key()) else {
                return Span::none();
            };
            match slab::upgrade_handle(entry.index, entry.generation) {
                Some(slot) => Span {
                    inner: Some(Handle(slot)),
                },
                None => Span::none(),
            }
        })
    }

    /// Creates a span with the current subscriber. Called by code that
    /// `#[instrument]` wrote after its level check; asks the subscriber
    /// again with the span's full metadata.
    #[doc(hidden)]
    #[track_caller]
    pub fn __new(
        level: Level,
        target: &'static str,
        name: &'static str,
        parent: Parent,
        fields: &[(&'static str, &dyn Value)],
    ) -> Span {
        let site = Site {
            meta: Site::meta_at(level, target, name, None, Location::caller()),
            parent,
            fields,
        };
        if !(dispatch::passes_hint(level) && dispatch::ask_span(level, target, name)) {
            return Span::none();
        }
        Span::make(&site)
    }

    /// Creates the span of `site`, whose level check has passed.
    #[inline(never)]
    pub(crate) fn make(site: &Site<'_>) -> Span {
        dispatch::with_current(|current| match current {
            Some(current) => Span::make_with(site, current),
            None => Span::none(),
        })
    }

    fn make_with(site: &Site<'_>, current: Current<'_>) -> Span {
        // Bounded nesting: a span made while the runtime is at work on this
        // thread (a value's `Debug` that makes spans) past the limit is
        // disabled, which ends `Debug` → `Display` → span recursions.
        let Some(_busy) = Busy::enter() else {
            return Span::none();
        };
        let Some((index, slot)) = slab::allocate(false) else {
            dispatch::count_no_cell();
            return Span::none();
        };
        let dispatch = current.dispatch();
        let (names, more_names) = names_of(site, slot);
        let parent = site.parent.resolve(dispatch);
        let at = &site.meta;
        let meta = Metadata::new(
            at.name(),
            at.target(),
            at.level(),
            at.module_path().or(Some(at.target())),
            at.file(),
            at.line(),
            names,
            Kind::Span,
        );
        slab::publish(slot, |data| {
            data.meta = Meta::Owned(meta);
            data.more_names = more_names;
            data.parent = parent;
            if let Current::Scoped(dispatch) = current {
                data.owner = Some(dispatch.clone());
            }
        });
        let unmade = Unmade(index, slot);
        let attributes = Attributes {
            metadata: slot.data().meta(),
            parent,
            fields: FieldSet::new(site.fields),
            cell: Some((index, slot)),
        };
        // A panic caught while unwinding: `unmade` gives the cell back.
        let Some(id) = caught_while_unwinding(|| dispatch.subscriber().new_span(&attributes)) else {
            return Span::none();
        };
        std::mem::forget(unmade);
        slot.id.store(id.into_u64(), Ordering::Relaxed);
        Span {
            inner: Some(Handle(slot)),
        }
    }

    /// True when the span records nothing.
    #[inline]
    pub fn is_disabled(&self) -> bool {
        self.inner.is_none()
    }

    /// True when the span records something.
    pub fn is_enabled(&self) -> bool {
        self.inner.is_some()
    }

    /// The span's id; `None` when disabled.
    #[inline]
    pub fn id(&self) -> Option<Id> {
        self.inner.as_ref().map(Handle::id)
    }

    /// The span's metadata; `None` when disabled.
    pub fn metadata(&self) -> Option<Metadata<'_>> {
        let inner = self.inner.as_ref()?;
        Some(*inner.slot().data().meta())
    }

    /// This span, or the current span when this one is disabled: for code
    /// that attaches work to "this span if it records, else whatever is
    /// current".
    pub fn or_current(self) -> Span {
        if self.is_disabled() {
            Span::current()
        } else {
            self
        }
    }

    /// Enters the span on this thread until the returned guard is dropped.
    /// Entering a disabled span leaves the current span unchanged.
    ///
    /// When the subscriber's `enter` panics, the span is not entered (and
    /// `exit` is not called for it); when its `exit` panics, the span is
    /// exited all the same.
    #[inline]
    pub fn enter(&self) -> Entered<'_> {
        if let Some(inner) = &self.inner {
            enter(inner, true);
        }
        Entered {
            span: self,
            not_send: PhantomData,
        }
    }

    /// Enters the span until the returned guard, which owns the span, is
    /// dropped; [`EnteredSpan::exit`] gives the span back.
    #[inline]
    pub fn entered(self) -> EnteredSpan {
        if let Some(inner) = &self.inner {
            enter(inner, true);
        }
        EnteredSpan {
            span: ManuallyDrop::new(self),
            not_send: PhantomData,
        }
    }

    /// Enters the span with no guard, for an entry that outlives any borrow
    /// of this handle; [`exit_detached`](Span::exit_detached) on a handle of
    /// the same span ends it.
    ///
    /// The cell is not marked (`slab::mark_roamed`): the caller (the drop
    /// of an unfinished instrumented future) ends the entry on this thread,
    /// with `exit_detached`, while the future's handle keeps the span open,
    /// and no code of the user's can skip that exit (it runs in the
    /// future's drop glue, also while unwinding). See
    /// [`Span::enter_paired`].
    #[inline]
    pub(crate) fn enter_detached(&self) {
        if let Some(inner) = &self.inner {
            enter(inner, false);
        }
    }

    /// [`Span::enter`] for the runtime's own entries, whose guard the
    /// runtime keeps in a local of its own and drops on this thread: the
    /// poll of an instrumented future, [`Span::in_scope`]. The cell is not
    /// marked roamed, which keeps the close of its sole handle free of an
    /// atomic step. Sound because such a guard borrows this handle, so the
    /// span stays open while the entry is on the stack, and its drop (run
    /// also while unwinding, and never skipped: the guard is out of the
    /// user's reach, nor can a future be forgotten or moved while it is
    /// polled) takes one entry of the cell off this thread's stack, or else
    /// marks the cell (`Pop`). So the entries of an unmarked cell on a
    /// thread never outnumber its live guards there, and when a sole handle
    /// closes the span no entry of it is left to hand out a new handle.
    #[inline]
    pub(crate) fn enter_paired(&self) -> Entered<'_> {
        if let Some(inner) = &self.inner {
            enter(inner, false);
        }
        Entered {
            span: self,
            not_send: PhantomData,
        }
    }

    /// A second view of this handle that counts no reference: for a holder
    /// of the span that keeps this handle alive for as long as it uses the
    /// view.
    ///
    /// # Safety
    /// The view is never dropped (it would release a handle it does not
    /// count), and is used only while `self`, or what it is moved to, is
    /// alive.
    #[inline]
    pub(crate) unsafe fn alias(&self) -> Span {
        Span {
            inner: self.inner.as_ref().map(|handle| Handle(handle.0)),
        }
    }

    /// Ends an entry made by [`enter_detached`](Span::enter_detached), as
    /// dropping its guard would have.
    #[inline]
    pub(crate) fn exit_detached(&self) {
        if let Some(inner) = &self.inner {
            exit(inner);
        }
    }

    /// Enters the span until the returned guard, which owns it, is dropped:
    /// one local for `#[instrument]` to keep in the caller's frame.
    #[doc(hidden)]
    #[inline]
    pub fn __entered(self) -> EnteredSpan {
        self.entered()
    }

    /// Runs `f` inside the span.
    pub fn in_scope<R>(&self, f: impl FnOnce() -> R) -> R {
        let _entered = self.enter_paired();
        f()
    }

    /// Records that this span was caused by `cause` (a span, an id or
    /// `None`). Does nothing when either side is disabled.
    pub fn follows_from(&self, cause: impl Into<Option<Id>>) -> &Self {
        if let (Some(inner), Some(cause)) = (&self.inner, cause.into()) {
            let _busy = Busy::always();
            match inner.dispatch().direct() {
                Some(registry) => registry.follows_from_held(inner.slot(), inner.id(), cause),
                None => inner.dispatch().subscriber().follows_from(inner.id(), cause),
            }
        }
        self
    }

    /// Records `value` for the declared field `name`. A name the span did
    /// not declare is ignored.
    pub fn record<V: Value>(&self, name: &str, value: V) -> &Self {
        if let Some(inner) = &self.inner {
            let declared = inner.slot().data().names().iter().find(|&&known| known == name);
            if let Some(&declared) = declared {
                let Some(_busy) = Busy::enter() else {
                    return self;
                };
                let entries: [(&'static str, &dyn Value); 1] = [(declared, &value)];
                let fields = FieldSet::new(&entries);
                caught_while_unwinding(|| match inner.dispatch().direct() {
                    Some(registry) => registry.record_held(inner.slot(), inner.id(), &fields),
                    None => inner.dispatch().subscriber().record(inner.id(), &fields),
                });
            }
        }
        self
    }

    /// Runs `f` with the subscriber this span belongs to; `None` when the
    /// span is disabled.
    pub fn with_subscriber<R>(&self, f: impl FnOnce((&Id, &Dispatch)) -> R) -> Option<R> {
        self.inner.as_ref().map(|inner| f((&inner.id(), inner.dispatch())))
    }
}

fn entry_of(inner: &Handle, slot: &Slot, dispatch: &Dispatch) -> Entry {
    Entry {
        index: inner.index(),
        generation: slot.generation(),
        id: slot.id.load(Ordering::Relaxed),
        owner: dispatch.key(),
    }
}

/// Enters the span of `inner`; `roams` when the entry's guard may be
/// forgotten, on any thread (the user's `enter`, `entered`): the entry may
/// then outlive the span, and the cell is marked (`slab::mark_roamed`).
fn enter(inner: &Handle, roams: bool) {
    // Pushed before telling the subscriber, so that it sees the span as
    // current; taken off again if `enter` panics.
    let slot = inner.slot();
    let dispatch = dispatch_of(slot);
    let entry = entry_of(inner, slot, dispatch);
    if roams {
        slab::mark_roamed(slot);
    }
    push(entry);
    let undo = Pop(slot, entry.generation);
    {
        let _busy = Busy::always();
        let id = Id::from_u64(entry.id);
        // `inner` is borrowed meanwhile: the span stays open.
        match dispatch.direct() {
            Some(registry) => registry.enter_held(slot, id),
            None => dispatch.subscriber().enter(id),
        }
    }
    std::mem::forget(undo);
}

fn exit(inner: &Handle) {
    // The span stays current while the subscriber hears of the exit, and
    // leaves the stack afterwards even when `exit` panics.
    let slot = inner.slot();
    let _pop = Pop(slot, slot.generation());
    let _busy = Busy::always();
    let dispatch = dispatch_of(slot);
    let id = Id::from_u64(slot.id.load(Ordering::Relaxed));
    // `inner` is borrowed meanwhile: the span stays open.
    unwind_safe(|| match dispatch.direct() {
        Some(registry) => registry.exit_held(slot, id),
        None => dispatch.subscriber().exit(id),
    });
}

impl fmt::Debug for Span {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self.id() {
            Some(id) => f.debug_tuple("Span").field(&id).finish(),
            None => f.write_str("Span(disabled)"),
        }
    }
}

/// Keeps a span entered on this thread; exits it when dropped.
#[must_use = "the span is exited as soon as the guard is dropped"]
pub struct Entered<'a> {
    span: &'a Span,
    // The entered-span stack is per thread: the guard must drop where it
    // was made.
    not_send: PhantomData<*mut ()>,
}

impl Drop for Entered<'_> {
    #[inline]
    fn drop(&mut self) {
        if let Some(inner) = &self.span.inner {
            exit(inner);
        }
    }
}

impl fmt::Debug for Entered<'_> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_tuple("Entered").field(self.span).finish()
    }
}

/// A span entered on this thread and the handle that keeps it open; exits
/// it when dropped. Made by [`Span::entered`].
#[must_use = "the span is exited as soon as the guard is dropped"]
pub struct EnteredSpan {
    // Dropped by hand, in `Drop`: the guard of a disabled span then drops
    // with one test inline, not with the drop glue of a handle.
    span: ManuallyDrop<Span>,
    not_send: PhantomData<*mut ()>,
}

impl EnteredSpan {
    /// Exits the span and gives its handle back.
    pub fn exit(mut self) -> Span {
        // What is left in the guard is a disabled span: dropping it does
        // nothing.
        let span = std::mem::take(&mut *self.span);
        if let Some(inner) = &span.inner {
            exit(inner);
        }
        span
    }

    /// The span's id; `None` when disabled.
    pub fn id(&self) -> Option<Id> {
        self.span.id()
    }
}

impl std::ops::Deref for EnteredSpan {
    type Target = Span;
    fn deref(&self) -> &Span {
        &self.span
    }
}

impl Drop for EnteredSpan {
    #[inline]
    fn drop(&mut self) {
        if let Some(handle) = &self.span.inner {
            // The guard's handle, taken over: the field is not used after.
            exit_and_drop(handle.0);
        }
    }
}

impl EnteredSpan {
    /// The guard of a disabled span.
    #[inline]
    pub(crate) const fn none() -> EnteredSpan {
        EnteredSpan {
            span: ManuallyDrop::new(Span::none()),
            not_send: PhantomData,
        }
    }
}

/// Exits and releases the span of a guard's handle, given as its cell: the
/// guard's drop hands its handle over (and drops nothing of its own).
#[inline(never)]
fn exit_and_drop(slot: &'static Slot) {
    exit_and_release(Handle(slot));
}

/// Exits the span of `handle`, then drops the handle: what [`exit`] and
/// the handle's drop do one after the other, under one nesting guard and
/// one look-up of the subscriber.
#[inline]
fn exit_and_release(handle: Handle) {
    let (index, slot) = (handle.index(), handle.slot());
    let dispatch = dispatch_of(slot);
    let id = Id::from_u64(slot.id.load(Ordering::Relaxed));
    let busy = Busy::always();
    {
        // As in `exit`: current while the subscriber hears of the exit, off
        // the stack afterwards even when `exit` panics (the handle then
        // drops as usual, after the guard).
        let _pop = Pop(slot, slot.generation());
        unwind_safe(|| match dispatch.direct() {
            Some(registry) => registry.exit_held(slot, id),
            None => dispatch.subscriber().exit(id),
        });
    }
    // Released here, under the guard already held.
    std::mem::forget(handle);
    if slab::is_shared(slot) {
        release_shared(index, slot, dispatch, Some(busy));
    } else if slab::sole_handle(slot) || slab::release_handle(slot) {
        close_unshared(index, slot, id, dispatch, Some(busy));
    }
}

impl fmt::Debug for EnteredSpan {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_tuple("EnteredSpan").field(&self.span).finish()
    }
}
