//! The cells that hold the state of open spans.
//!
//! One cell per open span, taken from a free list of the thread that makes
//! the span and given back to the free list of the thread that closes it,
//! so that the span path allocates nothing once a thread has made a few
//! spans, and touches no cache line that other threads use. Cells are never
//! returned to the allocator: chunks of them are made as the number of
//! spans open at once grows, and kept.
//!
//! A cell's reference word counts the span's handles (low half) and the
//! short-lived lookups of layers (high half), and carries a flag while the
//! span is being closed. The thread that drops the last handle closes the
//! span; the cell is reused once the close is over and no lookup holds it.
//! A cell that no registry looks up and whose entries never outlived their
//! spans (`mark_roamed`) cannot gain a handle but from another handle: its
//! sole handle closes the span without an atomic step (`sole_handle`).

use std::cell::{Cell as StdCell, UnsafeCell};
use std::sync::atomic::{AtomicBool, AtomicPtr, AtomicU32, AtomicU64, Ordering};
use std::sync::Mutex;

use crate::callsite::{Kind, Metadata};
use crate::level::Level;
use crate::registry::extensions::ExtensionMap;
use crate::span::Id;

pub(crate) const INLINE_NAMES: usize = 8;

/// What the runtime keeps of a span, written once before the span is
/// published and read only while a reference is held.
pub(crate) struct Data {
    // The fields are the expansion's constant array, or the cell's own copy
    // of the names (`Slot::copy_names`), or those of `more_names`.
    pub meta: Meta,
    // Names beyond `INLINE_NAMES` of a field list that is not a constant.
    pub more_names: Option<Box<[&'static str]>>,
    pub parent: Option<Id>,
    // The subscriber the span belongs to; `None` for the global default,
    // which needs no reference count.
    pub owner: Option<crate::dispatch::Dispatch>,
}

/// A span's metadata: the call site's own, when it is a `static` one (an
/// instrumented function's), else a copy made for the span.
pub(crate) enum Meta {
    Static(&'static Metadata<'static>),
    Owned(Metadata<'static>),
}

const EMPTY_DATA: Data = Data {
    meta: Meta::Owned(Metadata::new("", "", Level::TRACE, None, None, None, &[], Kind::Span)),
    more_names: None,
    parent: None,
    owner: None,
};

impl Data {
    #[inline]
    pub(crate) fn meta(&self) -> &Metadata<'static> {
        match &self.meta {
            Meta::Static(meta) => meta,
            Meta::Owned(meta) => meta,
        }
    }

    pub(crate) fn names(&self) -> &[&'static str] {
        self.meta().fields()
    }
}

/// Names past the cell's own copy: boxed, and lent to the metadata for as
/// long as the cell keeps the box.
pub(crate) fn boxed_names(names: Box<[&'static str]>) -> (&'static [&'static str], Box<[&'static str]>) {
    // SAFETY: the box is kept in the same `Data` as the metadata that
    // borrows it, and dropped only when the cell is freed, when nothing
    // reads the metadata any more.
    let lent = unsafe { &*(&*names as *const [&'static str]) };
    (lent, names)
}

const HANDLE: u64 = 1;
const HANDLES: u64 = (1 << 31) - 1;
const LOOKUP: u64 = 1 << 32;
const LOOKUPS: u64 = ((1 << 31) - 1) << 32;
const CLOSING: u64 = 1 << 63;

/// One span's state.
#[repr(align(64))]
pub(crate) struct Slot {
    refs: AtomicU64,
    // The generation of the current occupant; part of a registry's ids.
    generation: AtomicU64,
    // The registry that owns the span (its number), 0 for another
    // subscriber.
    pub(crate) registry: AtomicU64,
    // Which of the registry's layers enabled the span.
    pub(crate) mask: AtomicU64,
    // The subscriber's id of the span, set once `new_span` returned.
    pub(crate) id: AtomicU64,
    next_free: AtomicPtr<Slot>,
    // This cell's own index.
    pub(crate) index: u32,
    data: UnsafeCell<Data>,
    names: UnsafeCell<[&'static str; INLINE_NAMES]>,
    // Set once a layer writes extensions, so that freeing a cell nobody
    // wrote to takes no lock.
    pub(crate) has_extensions: AtomicBool,
    // Set for good once an entry of this cell may stay on a thread's
    // entered stack after its span closes (see `mark_roamed`).
    roamed: AtomicBool,
    pub(crate) extensions: ExtensionMap,
}

// SAFETY: `data` is written only by the thread that holds the cell while it
// is not published (refs zero, not reachable through any id or handle), and
// read only by holders of a reference.
unsafe impl Sync for Slot {}

impl Slot {
    fn new(index: u32) -> Slot {
        Slot {
            index,
            refs: AtomicU64::new(0),
            generation: AtomicU64::new(0),
            registry: AtomicU64::new(0),
            mask: AtomicU64::new(0),
            id: AtomicU64::new(1),
            next_free: AtomicPtr::new(std::ptr::null_mut()),
            data: UnsafeCell::new(EMPTY_DATA),
            names: UnsafeCell::new([""; INLINE_NAMES]),
            has_extensions: AtomicBool::new(false),
            roamed: AtomicBool::new(false),
            extensions: ExtensionMap::new(),
        }
    }

    /// The span's data; the caller holds a handle or a lookup.
    pub(crate) fn data(&self) -> &Data {
        // SAFETY: see `Sync` above.
        unsafe { &*self.data.get() }
    }

    /// Copies up to `INLINE_NAMES` names into the cell, for its data to
    /// refer to; called before the cell is published.
    pub(crate) fn copy_names(&self, names: impl Iterator<Item = &'static str>) -> &'static [&'static str] {
        // SAFETY: the cell is not published: no other thread reads it. Cells
        // are never freed, so the copy outlives every reader of the data.
        let copy: &'static mut [&'static str; INLINE_NAMES] = unsafe { &mut *self.names.get() };
        let mut len = 0;
        for (slot, name) in copy.iter_mut().zip(names) {
            *slot = name;
            len += 1;
        }
        &copy[..len]
    }

    pub(crate) fn generation(&self) -> u64 {
        self.generation.load(Ordering::Acquire)
    }
}

// Cells live in chunks of `CHUNK`, made as needed.
const CHUNK: u32 = 256;
const CHUNKS: usize = 1 << 16;
/// The most spans open at once; past it, new spans are disabled.
pub(crate) const CAPACITY: u32 = CHUNK * CHUNKS as u32 - 1;

// Ids of a registry: the index plus one in the low 24 bits... see `id_of`.
const INDEX_BITS: u32 = 24;
const MAX_GENERATION: u64 = (1 << (64 - INDEX_BITS)) - 1;

#[allow(clippy::declare_interior_mutable_const)]
const NO_CHUNK: AtomicPtr<Slot> = AtomicPtr::new(std::ptr::null_mut());
static TABLE: [AtomicPtr<Slot>; CHUNKS] = [NO_CHUNK; CHUNKS];
// Cells never used yet, handed out to threads in blocks.
static NEXT_INDEX: AtomicU32 = AtomicU32::new(0);
const BLOCK: u32 = 32;
// Cells freed by threads that keep no list of their own (inside the
// runtime's own work, or past the end of their local list).
static SHARED_FREE: Mutex<(Option<&'static Slot>, u32)> = Mutex::new((None, 0));

/// Where index `i` lives: its chunk and its place in it.
#[inline]
fn locate(index: u32) -> (usize, usize) {
    ((index / CHUNK) as usize, (index % CHUNK) as usize)
}

/// The cell at `index`, when its chunk exists.
pub(crate) fn get(index: u32) -> Option<&'static Slot> {
    if index >= CAPACITY {
        return None;
    }
    let (chunk, offset) = locate(index);
    let base = TABLE[chunk].load(Ordering::Acquire);
    if base.is_null() {
        return None;
    }
    // SAFETY: a published chunk holds `CHUNK` cells and is never freed.
    Some(unsafe { &*base.add(offset) })
}

fn get_or_make(index: u32) -> Option<&'static Slot> {
    if let Some(slot) = get(index) {
        return Some(slot);
    }
    // Making a chunk allocates: a span made by the allocator meanwhile (an
    // instrumented allocator helper) is disabled instead of recursing.
    if MAKING.with(|making| making.replace(true)) {
        return None;
    }
    struct Done;
    impl Drop for Done {
        fn drop(&mut self) {
            MAKING.with(|making| making.set(false));
        }
    }
    let _done = Done;
    let (chunk, _) = locate(index);
    let size = CHUNK as usize;
    let first = chunk as u32 * CHUNK;
    let made: Box<[Slot]> = (0..size as u32).map(|at| Slot::new(first + at)).collect();
    let made = Box::into_raw(made) as *mut Slot;
    if TABLE[chunk]
        .compare_exchange(std::ptr::null_mut(), made, Ordering::AcqRel, Ordering::Acquire)
        .is_err()
    {
        // SAFETY: ours, never published.
        drop(unsafe { Box::from_raw(std::ptr::slice_from_raw_parts_mut(made, size)) });
    }
    get(index)
}

/// This thread's free cells and its block of unused indices. Plain values
/// with no destructor, so that reaching them never allocates; a thread
/// that keeps a list gives it and the rest of its block back to the shared
/// list when it ends (`Reclaim`), so that threads that come and go do not
/// use up cells.
struct Local {
    head: StdCell<*const Slot>,
    len: StdCell<u32>,
    next: StdCell<u32>,
    end: StdCell<u32>,
    list: StdCell<ListState>,
}

#[derive(Clone, Copy, PartialEq, Eq)]
enum ListState {
    // No list kept yet: the thread's end is not watched.
    Unwatched,
    // Registering the watch; cells go to the shared list meanwhile.
    Registering,
    // The list is given back when the thread ends.
    Watched,
    // The thread is ending (or its end cannot be watched): no list.
    Gone,
}

/// Whether this thread keeps a list of its own; the first time, watches
/// the thread's end.
#[inline]
fn keeps_list(local: &Local) -> bool {
    // One test on the common path, not a jump over every state.
    local.list.get() == ListState::Watched || first_list(local)
}

/// [`keeps_list`] of a thread whose list is not watched (yet).
#[cold]
#[inline(never)]
fn first_list(local: &Local) -> bool {
    local.list.get() == ListState::Unwatched && watch_thread_end(local)
}

/// Registers `Reclaim`'s destructor for this thread. Registering may
/// allocate (on some platforms through the global allocator, which may make
/// spans): those see `Registering` and use the shared list.
fn watch_thread_end(local: &Local) -> bool {
    local.list.set(ListState::Registering);
    let watched = RECLAIM.try_with(|_| ()).is_ok();
    local.list.set(if watched { ListState::Watched } else { ListState::Gone });
    watched
}

/// Gives this thread's free cells and the rest of its block of indices to
/// the shared list when the thread ends.
struct Reclaim;

impl Drop for Reclaim {
    fn drop(&mut self) {
        let _ = LOCAL.try_with(give_back);
    }
}

fn give_back(local: &Local) {
    local.list.set(ListState::Gone);
    let mut head = local.head.replace(std::ptr::null());
    let mut count = local.len.replace(0);
    // Cells of the block never handed out: their chunk was made with the
    // block's first cell.
    let (next, end) = (local.next.replace(0), local.end.replace(0));
    for index in next..end {
        if let Some(slot) = get(index) {
            slot.next_free.store(head as *mut Slot, Ordering::Relaxed);
            head = slot as *const Slot;
            count += 1;
        }
    }
    if head.is_null() {
        return;
    }
    // SAFETY: the list holds cells of published chunks, never freed.
    let first: &'static Slot = unsafe { &*head };
    let mut tail = first;
    for _ in 1..count {
        tail = unsafe { &*tail.next_free.load(Ordering::Relaxed) };
    }
    let mut shared = SHARED_FREE.lock().unwrap_or_else(|p| p.into_inner());
    tail.next_free.store(as_ptr(shared.0), Ordering::Relaxed);
    shared.0 = Some(first);
    shared.1 += count;
}

const LOCAL_MAX: u32 = 64;
// Cells moved between the local and the shared list at once.
const BATCH: u32 = 32;

thread_local! {
    static MAKING: StdCell<bool> = const { StdCell::new(false) };
    static LOCAL: Local = const {
        Local {
            head: StdCell::new(std::ptr::null()),
            len: StdCell::new(0),
            next: StdCell::new(0),
            end: StdCell::new(0),
            list: StdCell::new(ListState::Unwatched),
        }
    };
    static RECLAIM: Reclaim = const { Reclaim };
}

fn take_shared() -> Option<&'static Slot> {
    let mut shared = SHARED_FREE.lock().unwrap_or_else(|p| p.into_inner());
    let slot = shared.0?;
    let next = slot.next_free.load(Ordering::Relaxed);
    // SAFETY: the list holds cells of published chunks, never freed.
    shared.0 = unsafe { next.as_ref() };
    shared.1 -= 1;
    Some(slot)
}

#[inline]
fn take_local(local: &Local) -> Option<&'static Slot> {
    let head = local.head.get();
    if head.is_null() {
        return None;
    }
    // SAFETY: as for `take_shared`.
    let slot: &'static Slot = unsafe { &*head };
    local.head.set(slot.next_free.load(Ordering::Relaxed));
    local.len.set(local.len.get() - 1);
    Some(slot)
}

/// A cell never used yet, from this thread's block of indices.
fn fresh() -> Option<&'static Slot> {
    let index = LOCAL
        .try_with(|local| {
            if !keeps_list(local) {
                // No block for a thread that cannot give it back.
                let index = NEXT_INDEX.fetch_add(1, Ordering::Relaxed);
                return (index < CAPACITY).then_some(index);
            }
            if local.next.get() == local.end.get() {
                let start = NEXT_INDEX.fetch_add(BLOCK, Ordering::Relaxed);
                if start >= CAPACITY {
                    return None;
                }
                local.next.set(start);
                local.end.set((start + BLOCK).min(CAPACITY));
            }
            let index = local.next.get();
            local.next.set(index + 1);
            Some(index)
        })
        .ok()
        .flatten()?;
    get_or_make(index)
}

/// A free cell, with its generation advanced. The caller writes its data,
/// then publishes it with one handle ([`publish`]).
#[inline]
pub(crate) fn allocate(_shared_only: bool) -> Option<(u32, &'static Slot)> {
    let taken = LOCAL.try_with(|local| {
        keeps_list(local).then(|| take_local(local).or_else(|| take_batch(local)))
    });
    let slot = match taken {
        Ok(Some(Some(slot))) => slot,
        Ok(Some(None)) => fresh()?,
        Ok(None) | Err(_) => take_shared().or_else(fresh)?,
    };
    // The cell is ours alone until it is published.
    let generation = slot.generation.load(Ordering::Relaxed);
    slot.generation.store(generation + 1, Ordering::Release);
    Some((slot.index, slot))
}

/// Writes the data of a cell that [`allocate`] gave and makes it live with
/// one handle.
#[inline(always)]
pub(crate) fn publish(slot: &Slot, write: impl FnOnce(&mut Data)) {
    // SAFETY: the cell is not published yet: no other thread reads it.
    write(unsafe { &mut *slot.data.get() });
    slot.refs.store(HANDLE, Ordering::Release);
}

/// Gives a cell back: its extensions dropped, its data cleared. A cell
/// whose generation is used up is kept out of use for good, so that no id
/// ever comes back.
#[inline]
fn free(index: u32, slot: &Slot, shared_only: bool) {
    // Usually nothing to drop or reset, and room in this thread's list.
    // SAFETY: no handle or lookup is left: nothing else reads the data.
    let data = unsafe { &*slot.data.get() };
    if !shared_only
        && !slot.has_extensions.load(Ordering::Acquire)
        && data.more_names.is_none()
        && data.owner.is_none()
        && slot.generation.load(Ordering::Relaxed) < MAX_GENERATION
    {
        let kept = LOCAL.try_with(|local| {
            if local.len.get() >= LOCAL_MAX || !keeps_list(local) {
                return false;
            }
            if slot.registry.load(Ordering::Relaxed) != 0 {
                slot.registry.store(0, Ordering::Relaxed);
                slot.mask.store(0, Ordering::Relaxed);
            }
            slot.refs.store(0, Ordering::Release);
            slot.next_free.store(local.head.get() as *mut Slot, Ordering::Relaxed);
            local.head.set(slot as *const Slot);
            local.len.set(local.len.get() + 1);
            true
        });
        if kept == Ok(true) {
            return;
        }
    }
    free_slow(index, slot, shared_only);
}

/// [`free`] of a cell with something to drop, or when this thread's list
/// is full or out of reach.
#[inline(never)]
fn free_slow(_index: u32, slot: &Slot, shared_only: bool) {
    if slot.has_extensions.load(Ordering::Acquire) {
        // User values: dropped while the cell is still out of the free list.
        // SAFETY: no handle or lookup is left, and none can be taken: the
        // map is ours alone.
        unsafe { slot.extensions.clear_unreached() };
        slot.has_extensions.store(false, Ordering::Relaxed);
    }
    // SAFETY: no handle or lookup is left: nothing else reads the data.
    let (more, owner) = unsafe {
        let data = &mut *slot.data.get();
        (data.more_names.take(), data.owner.take())
    };
    drop(more);
    // May drop the last handle of a scoped subscriber: user code.
    drop(owner);
    if slot.registry.load(Ordering::Relaxed) != 0 {
        slot.registry.store(0, Ordering::Relaxed);
        slot.mask.store(0, Ordering::Relaxed);
    }
    slot.refs.store(0, Ordering::Release);
    if slot.generation.load(Ordering::Relaxed) >= MAX_GENERATION {
        return;
    }
    let to_local = !shared_only
        && LOCAL
            .try_with(|local| {
                if !keeps_list(local) {
                    return false;
                }
                if local.len.get() >= LOCAL_MAX {
                    // Full: half of the list goes to the shared one in one
                    // step, so that a thread that closes the spans others
                    // make takes the lock once per batch.
                    give_batch(local);
                }
                slot.next_free.store(local.head.get() as *mut Slot, Ordering::Relaxed);
                local.head.set(slot as *const Slot);
                local.len.set(local.len.get() + 1);
                true
            })
            .unwrap_or(false);
    if !to_local {
        let mut shared = SHARED_FREE.lock().unwrap_or_else(|p| p.into_inner());
        slot.next_free.store(as_ptr(shared.0), Ordering::Relaxed);
        // SAFETY: `slot` is a cell of a published chunk, never freed.
        shared.0 = Some(unsafe { &*(slot as *const Slot) });
        shared.1 += 1;
    }
}

fn as_ptr(slot: Option<&'static Slot>) -> *mut Slot {
    slot.map_or(std::ptr::null_mut(), |s| s as *const Slot as *mut Slot)
}

/// Moves `BATCH` cells of a full local list to the shared list.
fn give_batch(local: &Local) {
    // SAFETY: the local list holds cells of published chunks, never freed.
    let head: &'static Slot = unsafe { &*local.head.get() };
    let mut tail = head;
    for _ in 1..BATCH {
        tail = unsafe { &*tail.next_free.load(Ordering::Relaxed) };
    }
    local.head.set(tail.next_free.load(Ordering::Relaxed));
    local.len.set(local.len.get() - BATCH);
    let mut shared = SHARED_FREE.lock().unwrap_or_else(|p| p.into_inner());
    tail.next_free.store(as_ptr(shared.0), Ordering::Relaxed);
    shared.0 = Some(head);
    shared.1 += BATCH;
}

/// A cell of the shared list, with up to `BATCH - 1` more moved to the
/// (empty) local list in the same step.
fn take_batch(local: &Local) -> Option<&'static Slot> {
    let mut shared = SHARED_FREE.lock().unwrap_or_else(|p| p.into_inner());
    let first = shared.0?;
    let rest = first.next_free.load(Ordering::Relaxed);
    let mut taken = 1;
    let mut next = rest;
    let mut tail: *mut Slot = std::ptr::null_mut();
    while taken < BATCH && !next.is_null() {
        tail = next;
        // SAFETY: as above.
        next = unsafe { (*next).next_free.load(Ordering::Relaxed) };
        taken += 1;
    }
    // SAFETY: as above.
    shared.0 = unsafe { next.as_ref() };
    shared.1 -= taken;
    drop(shared);
    if !tail.is_null() {
        unsafe { (*tail).next_free.store(local.head.get() as *mut Slot, Ordering::Relaxed) };
        local.head.set(rest);
        local.len.set(local.len.get() + taken - 1);
    }
    Some(first)
}

/// A registry's id of the span in cell `index`: unique for the life of the
/// process, since a cell's generation only grows and a cell whose
/// generation is used up is never reused.
pub(crate) fn id_of(index: u32, slot: &Slot) -> Id {
    Id::from_u64(slot.generation.load(Ordering::Relaxed) << INDEX_BITS | u64::from(index + 1))
}

/// The cell of a registry's id, and the generation it names.
pub(crate) fn decode(id: Id) -> (u32, u64) {
    let raw = id.into_u64();
    (((raw & ((1 << INDEX_BITS) - 1)) as u32).wrapping_sub(1), raw >> INDEX_BITS)
}

/// Counts one more handle of a live span.
pub(crate) fn clone_handle(slot: &Slot) {
    slot.refs.fetch_add(HANDLE, Ordering::Relaxed);
}

/// A new handle of the span in `index` if it is still the one of
/// `generation` and not closing: for a stale entry of the entered stack.
pub(crate) fn upgrade_handle(index: u32, generation: u64) -> Option<&'static Slot> {
    let slot = get(index)?;
    let mut refs = slot.refs.load(Ordering::Relaxed);
    loop {
        if refs & HANDLES == 0 || refs & CLOSING != 0 {
            return None;
        }
        match slot.refs.compare_exchange_weak(refs, refs + HANDLE, Ordering::Acquire, Ordering::Relaxed) {
            Ok(_) => break,
            Err(now) => refs = now,
        }
    }
    if slot.generation() != generation {
        // Reused meanwhile; the handle taken belongs to the new occupant.
        if release_handle(slot) {
            // Cannot be ours to close: put the count back and let the
            // real last handle close it.
            slot.refs.fetch_add(HANDLE, Ordering::Relaxed);
        }
        return None;
    }
    Some(slot)
}

/// Marks a cell whose entry may outlive its span on some thread's entered
/// stack (a span entered through the user's `Span::enter` or `entered`,
/// whose guard may be forgotten on any thread; or an entry its pop did not
/// find). The runtime's own entries (an instrumented function's
/// make-and-enter, the poll and the drop of an instrumented future,
/// `in_scope`) do not mark: each is taken off by a guard on its thread
/// while a handle keeps the span open. From then on, and for every later span in the cell, the last
/// handle is always released with an atomic step, since such an entry may
/// take a handle at any time (`upgrade_handle`). Called while the caller
/// holds a handle, so the mark happens before the release of that handle,
/// and hence before any later [`sole_handle`] of the cell reads it.
#[inline]
pub(crate) fn mark_roamed(slot: &Slot) {
    if !slot.roamed.load(Ordering::Relaxed) {
        slot.roamed.store(true, Ordering::Release);
    }
}

/// True when the caller's handle of a cell that no registry looks up
/// (`!is_shared`) is the only one and no other thread can take one: no
/// other handle, and no entry of the cell on any entered stack (it never
/// roamed), which are the only ways to count one more. The caller may
/// then close the span and free the cell without the atomic decrement of
/// [`release_handle`]: the count stays at one handle until [`free`] clears
/// it. Acquire: the last other handle's release (its drop on another
/// thread) happens before the cell is freed.
#[inline]
pub(crate) fn sole_handle(slot: &Slot) -> bool {
    slot.refs.load(Ordering::Acquire) == HANDLE && !slot.roamed.load(Ordering::Acquire)
}

/// Drops a handle; true when it was the last one: the caller then closes
/// the span ([`begin_close`], the subscriber's close, [`end_close`]).
#[inline]
pub(crate) fn release_handle(slot: &Slot) -> bool {
    slot.refs.fetch_sub(HANDLE, Ordering::AcqRel) & HANDLES == HANDLE
}

/// Drops the one handle of a registry's cell when nothing else holds it
/// (no other handle, no lookup), in one step: for a span whose close no one
/// hears of, which then needs no closing state for lookups to see; the
/// caller frees the cell ([`free_released`]). False, with nothing done,
/// when anything else holds the cell.
#[inline]
pub(crate) fn release_if_last(slot: &Slot) -> bool {
    slot.refs.load(Ordering::Relaxed) == HANDLE
        && slot.refs.compare_exchange(HANDLE, 0, Ordering::AcqRel, Ordering::Relaxed).is_ok()
}

/// Frees a cell that [`release_if_last`] released: lookups and upgrades
/// refuse it meanwhile, as it has no handle and is not closing.
#[inline]
pub(crate) fn free_released(index: u32, slot: &Slot) {
    free(index, slot, false);
}

/// [`release_handle`] for a registry's cell: the last handle marks the span
/// closing in the same step (see [`begin_close`]).
#[inline]
pub(crate) fn release_shared_handle(slot: &Slot) -> bool {
    let mut refs = slot.refs.load(Ordering::Relaxed);
    loop {
        let last = refs & HANDLES == HANDLE;
        let next = if last { (refs - HANDLE) | CLOSING } else { refs - HANDLE };
        match slot.refs.compare_exchange_weak(refs, next, Ordering::AcqRel, Ordering::Relaxed) {
            Ok(_) => return last,
            Err(now) => refs = now,
        }
    }
}

/// Frees the cell of a span whose last handle is gone, for a subscriber
/// other than a registry: nothing else counts references to such a cell
/// (lookups refuse it), so no atomic operation is needed.
pub(crate) fn free_unshared(index: u32, slot: &Slot) {
    free(index, slot, false);
}

/// True when the cell belongs to a registry, whose layers look spans up.
#[inline]
pub(crate) fn is_shared(slot: &Slot) -> bool {
    slot.registry.load(Ordering::Relaxed) != 0
}

/// Marks a span whose last handle is gone as closing: lookups still find
/// it while the subscriber hears of the close.
pub(crate) fn begin_close(slot: &Slot) {
    // Nothing changes the word while it reads zero handles and no flag:
    // lookups and upgrades refuse such a cell.
    slot.refs.fetch_or(CLOSING, Ordering::AcqRel);
}

/// Ends a close: the cell is freed now, or by the last lookup still
/// holding it.
pub(crate) fn end_close(index: u32, slot: &Slot, shared_only: bool) {
    // Usually no lookup is left: one exchange ends the close.
    let before = match slot.refs.compare_exchange(CLOSING, 0, Ordering::AcqRel, Ordering::Relaxed) {
        Ok(before) => before,
        Err(_) => slot.refs.fetch_and(!CLOSING, Ordering::AcqRel),
    };
    if before & LOOKUPS == 0 {
        free(index, slot, shared_only);
    }
}

/// A lookup of the span of a registry's id: while it is open or closing.
pub(crate) fn lookup(id: Id) -> Option<(u32, &'static Slot)> {
    let (index, generation) = decode(id);
    let slot = get(index)?;
    // Only a registry's cells are looked up: the others count handles
    // without atomic operations at close.
    if !is_shared(slot) {
        return None;
    }
    let mut refs = slot.refs.load(Ordering::Relaxed);
    loop {
        if refs & HANDLES == 0 && refs & CLOSING == 0 {
            return None;
        }
        match slot.refs.compare_exchange_weak(refs, refs + LOOKUP, Ordering::Acquire, Ordering::Relaxed) {
            Ok(_) => break,
            Err(now) => refs = now,
        }
    }
    if slot.generation() != generation {
        release_lookup(index, slot);
        return None;
    }
    Some((index, slot))
}

/// Ends a lookup; frees the cell when it was the last thing holding a
/// closed span.
pub(crate) fn release_lookup(index: u32, slot: &Slot) {
    let before = slot.refs.fetch_sub(LOOKUP, Ordering::AcqRel);
    if before & LOOKUPS == LOOKUP && before & (HANDLES | CLOSING) == 0 {
        free(index, slot, false);
    }
}
