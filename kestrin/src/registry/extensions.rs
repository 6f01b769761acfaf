//! Data that layers keep with a span: one value per type.
//!
//! The values live in the span's cell: the first few in slots inside the
//! cell itself, more in a list the cell keeps (with its capacity) for the
//! next span it holds. A value of up to `VALUE_BYTES` bytes is stored in
//! its slot; a bigger one is boxed and the box stored. So a layer that
//! keeps a small value per span allocates nothing once the cell has been
//! used. Access is guarded by a reader-writer spin lock of one word: the
//! sections it guards are short (no user code runs inside the map's own
//! operations), and an uncontended write lock costs one atomic exchange.

use std::any::TypeId;
use std::cell::UnsafeCell;
use std::mem::{align_of, size_of, MaybeUninit};
use std::ptr;
use std::sync::atomic::{AtomicU32, Ordering};

/// Values kept in the cell itself; more go to the cell's spill list.
const INLINE: usize = 4;
/// The largest value stored in its slot rather than boxed.
const VALUE_BYTES: usize = 64;
/// The strictest alignment a slot provides.
const VALUE_ALIGN: usize = 16;

#[repr(C, align(16))]
#[derive(Clone, Copy)]
struct Bytes([MaybeUninit<u8>; VALUE_BYTES]);

const _: () = assert!(align_of::<Bytes>() == VALUE_ALIGN);

/// One value and what it needs to be found and dropped. Copying an entry
/// moves the value (every Rust value may be moved by copying its bytes):
/// exactly one copy is live, the one in the store's first `len` places.
#[derive(Clone, Copy)]
struct Entry {
    value: Bytes,
    type_id: TypeId,
    drop: unsafe fn(*mut u8),
}

/// Whether `T` is stored in its slot (else a `Box<T>` is). A constant of
/// the type alone, so that writing and reading agree.
const fn fits<T>() -> bool {
    size_of::<T>() <= VALUE_BYTES && align_of::<T>() <= VALUE_ALIGN
}

const _: () = assert!(fits::<Box<u8>>());

/// Drops the value of type `T` stored at `at`.
///
/// # Safety
/// `at` holds a live value stored by [`Entry::new::<T>`], dropped once.
unsafe fn drop_value<T>(at: *mut u8) {
    if fits::<T>() {
        ptr::drop_in_place(at as *mut T);
    } else {
        drop(ptr::read(at as *mut Box<T>));
    }
}

impl Entry {
    fn new<T: Send + Sync + 'static>(value: T) -> Entry {
        let mut entry = Entry {
            value: Bytes([MaybeUninit::uninit(); VALUE_BYTES]),
            type_id: TypeId::of::<T>(),
            drop: drop_value::<T>,
        };
        // SAFETY: the entry's own value bytes.
        unsafe { Entry::write_value(entry.value.0.as_mut_ptr() as *mut u8, value) };
        entry
    }

    /// Stores `value` in the value bytes at `at`, boxed when it does not
    /// fit.
    ///
    /// # Safety
    /// `at` is the start of an entry's `Bytes`, holding no live value.
    #[inline]
    unsafe fn write_value<T>(at: *mut u8, value: T) {
        // SAFETY: the slot is `VALUE_BYTES` long and aligned to
        // `VALUE_ALIGN`; `fits` checks that `T` (or a `Box<T>`, which is
        // asserted to fit) needs no more.
        unsafe {
            if fits::<T>() {
                ptr::write(at as *mut T, value);
            } else {
                ptr::write(at as *mut Box<T>, Box::new(value));
            }
        }
    }

    /// The value, which the caller knows to be a `T` (its type id matched).
    fn value<T: 'static>(&self) -> *const T {
        let at = self.value.0.as_ptr() as *const u8;
        if fits::<T>() {
            at as *const T
        } else {
            // SAFETY: a `T` that does not fit was stored as a `Box<T>`.
            unsafe { &**(at as *const Box<T>) as *const T }
        }
    }

    fn value_mut<T: 'static>(&mut self) -> *mut T {
        let at = self.value.0.as_mut_ptr() as *mut u8;
        if fits::<T>() {
            at as *mut T
        } else {
            // SAFETY: as in `value`.
            unsafe { &mut **(at as *mut Box<T>) as *mut T }
        }
    }

    /// Moves the `T` out, consuming the entry.
    ///
    /// # Safety
    /// The entry holds a live `T` and no other copy of it is used again.
    unsafe fn take<T: 'static>(self) -> T {
        let at = self.value.0.as_ptr() as *const u8;
        if fits::<T>() {
            ptr::read(at as *const T)
        } else {
            *ptr::read(at as *const Box<T>)
        }
    }
}

/// The entries of one span: the first `INLINE` in the cell, the rest in
/// `spill`.
struct Store {
    len: usize,
    inline: [MaybeUninit<Entry>; INLINE],
    spill: Vec<Entry>,
}

impl Store {
    fn at(&self, i: usize) -> &Entry {
        debug_assert!(i < self.len);
        if i < INLINE {
            // SAFETY: the first `min(len, INLINE)` inline places are written.
            unsafe { self.inline[i].assume_init_ref() }
        } else {
            &self.spill[i - INLINE]
        }
    }

    fn at_mut(&mut self, i: usize) -> &mut Entry {
        debug_assert!(i < self.len);
        if i < INLINE {
            // SAFETY: as in `at`.
            unsafe { self.inline[i].assume_init_mut() }
        } else {
            &mut self.spill[i - INLINE]
        }
    }

    fn find(&self, id: TypeId) -> Option<usize> {
        (0..self.len).find(|&i| self.at(i).type_id == id)
    }

    /// Adds an entry for `value`, written in its place: no copy of the
    /// whole entry through the stack.
    #[inline]
    fn push_new<T: Send + Sync + 'static>(&mut self, value: T) {
        if self.len < INLINE {
            let place = self.inline[self.len].as_mut_ptr();
            // SAFETY: `place` is an inline entry past `len`, not live: its
            // fields are written here, the value by `Entry::write`.
            unsafe {
                ptr::addr_of_mut!((*place).type_id).write(TypeId::of::<T>());
                ptr::addr_of_mut!((*place).drop).write(drop_value::<T>);
                Entry::write_value(ptr::addr_of_mut!((*place).value) as *mut u8, value);
            }
        } else {
            self.spill.push(Entry::new(value));
        }
        self.len += 1;
    }

    /// Takes the last entry out.
    fn pop(&mut self) -> Option<Entry> {
        if self.len == 0 {
            return None;
        }
        self.len -= 1;
        if self.len < INLINE {
            // SAFETY: written (it was below the old `len`); no longer counted.
            Some(unsafe { self.inline[self.len].assume_init_read() })
        } else {
            self.spill.pop()
        }
    }

    /// Takes entry `i` out, the last one taking its place.
    fn swap_remove(&mut self, i: usize) -> Entry {
        let last = self.pop().expect("an entry below len");
        if i == self.len {
            last
        } else {
            std::mem::replace(self.at_mut(i), last)
        }
    }
}

const WRITER: u32 = 1 << 31;

/// The values kept with one span, in its cell. Empty until a layer
/// inserts one; emptied (capacity kept) when the cell is freed.
pub(crate) struct ExtensionMap {
    // `WRITER`, or the number of readers.
    state: AtomicU32,
    store: UnsafeCell<Store>,
}

// SAFETY: the store is only reached through `read`/`write`, which the lock
// word serializes (many readers or one writer), or by `clear_unreached`
// when nothing else can reach it. Its values are `Send + Sync` (`insert` requires it).
unsafe impl Sync for ExtensionMap {}
unsafe impl Send for ExtensionMap {}

impl ExtensionMap {
    pub(crate) fn new() -> Self {
        ExtensionMap {
            state: AtomicU32::new(0),
            store: UnsafeCell::new(Store {
                len: 0,
                inline: [MaybeUninit::uninit(); INLINE],
                spill: Vec::new(),
            }),
        }
    }

    /// Read access until the guard is dropped.
    pub(crate) fn read(&self) -> Extensions<'_> {
        let mut spins = 0;
        loop {
            let state = self.state.load(Ordering::Relaxed);
            if state & WRITER == 0
                && state < WRITER - 1
                && self
                    .state
                    .compare_exchange_weak(state, state + 1, Ordering::Acquire, Ordering::Relaxed)
                    .is_ok()
            {
                return Extensions { map: self };
            }
            backoff(&mut spins);
        }
    }

    /// Write access until the guard is dropped.
    pub(crate) fn write(&self) -> ExtensionsMut<'_> {
        let mut spins = 0;
        while self
            .state
            .compare_exchange_weak(0, WRITER, Ordering::Acquire, Ordering::Relaxed)
            .is_err()
        {
            backoff(&mut spins);
        }
        ExtensionsMut { map: self }
    }

    /// Drops every value, keeping the spill list's capacity. A value whose
    /// drop panics leaves the rest in place (the cell is then not reused),
    /// never dropped twice.
    ///
    /// # Safety
    /// Nothing else reaches the map, nor can until this returns: called
    /// when the cell is freed, with no handle or lookup left (each guard of
    /// the lock ended before its holder's release of the cell, which
    /// happens before the free), so no value's drop can come back to this
    /// map either. Hence no lock.
    pub(crate) unsafe fn clear_unreached(&self) {
        // SAFETY: as above, nothing else reaches the store.
        let store = unsafe { &mut *self.store.get() };
        // A guard forgotten (`mem::forget`) left its count behind: its
        // borrow has ended all the same.
        self.state.store(0, Ordering::Relaxed);
        // Last first, each dropped where it lies (no copy of the entry),
        // after it has left the count: a drop that panics leaves it out.
        while store.len > 0 {
            let i = store.len - 1;
            store.len = i;
            let entry: *mut Entry = if i < INLINE {
                store.inline[i].as_mut_ptr()
            } else {
                // SAFETY: the spill list holds entries `INLINE..` of the old
                // `len`; the last one leaves it before its drop.
                unsafe {
                    store.spill.set_len(i - INLINE);
                    store.spill.as_mut_ptr().add(i - INLINE)
                }
            };
            // SAFETY: the entry was live and has left the store: its value
            // is dropped here once.
            unsafe { ((*entry).drop)(ptr::addr_of_mut!((*entry).value) as *mut u8) };
        }
    }
}

fn backoff(spins: &mut u32) {
    *spins += 1;
    if *spins < 64 {
        std::hint::spin_loop();
    } else {
        std::thread::yield_now();
    }
}

/// Read access to a span's extensions; made by
/// [`SpanRef::extensions`](super::SpanRef::extensions). Holding it blocks
/// [`ExtensionsMut`] of the same span.
pub struct Extensions<'a> {
    map: &'a ExtensionMap,
}

impl Drop for Extensions<'_> {
    fn drop(&mut self) {
        self.map.state.fetch_sub(1, Ordering::Release);
    }
}

impl Extensions<'_> {
    fn store(&self) -> &Store {
        // SAFETY: a read lock is held: no writer exists meanwhile.
        unsafe { &*self.map.store.get() }
    }

    /// The value of type `T`, if one was inserted.
    pub fn get<T: 'static>(&self) -> Option<&T> {
        let store = self.store();
        let i = store.find(TypeId::of::<T>())?;
        // SAFETY: the entry's type id is `T`'s: it holds a `T`, borrowed for
        // as long as the read lock is held.
        Some(unsafe { &*store.at(i).value::<T>() })
    }
}

/// Write access to a span's extensions; made by
/// [`SpanRef::extensions_mut`](super::SpanRef::extensions_mut). Values
/// are dropped after every layer has seen the span close.
pub struct ExtensionsMut<'a> {
    map: &'a ExtensionMap,
}

impl Drop for ExtensionsMut<'_> {
    fn drop(&mut self) {
        self.map.state.store(0, Ordering::Release);
    }
}

impl ExtensionsMut<'_> {
    fn store(&mut self) -> &mut Store {
        // SAFETY: the write lock is held: nothing else reaches the store.
        unsafe { &mut *self.map.store.get() }
    }

    fn shared(&self) -> &Store {
        // SAFETY: as in `store`.
        unsafe { &*self.map.store.get() }
    }

    /// Keeps `value`, replacing (and returning) one of the same type.
    pub fn insert<T: Send + Sync + 'static>(&mut self, value: T) -> Option<T> {
        let store = self.store();
        match store.find(TypeId::of::<T>()) {
            Some(i) => {
                // SAFETY: the entry holds a `T` (its type id matched).
                let slot = unsafe { &mut *store.at_mut(i).value_mut::<T>() };
                Some(std::mem::replace(slot, value))
            }
            None => {
                store.push_new(value);
                None
            }
        }
    }

    /// The value of type `T`, if one was inserted.
    pub fn get<T: 'static>(&self) -> Option<&T> {
        let store = self.shared();
        let i = store.find(TypeId::of::<T>())?;
        // SAFETY: as in `Extensions::get`.
        Some(unsafe { &*store.at(i).value::<T>() })
    }

    /// The value of type `T`, mutably.
    pub fn get_mut<T: 'static>(&mut self) -> Option<&mut T> {
        let store = self.store();
        let i = store.find(TypeId::of::<T>())?;
        // SAFETY: the entry holds a `T`, borrowed mutably through `self`.
        Some(unsafe { &mut *store.at_mut(i).value_mut::<T>() })
    }

    /// Takes the value of type `T` out.
    pub fn remove<T: 'static>(&mut self) -> Option<T> {
        let store = self.store();
        let i = store.find(TypeId::of::<T>())?;
        let entry = store.swap_remove(i);
        // SAFETY: the entry held a `T` and has left the store.
        Some(unsafe { entry.take::<T>() })
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use std::sync::atomic::AtomicUsize;
    use std::sync::Arc;

    // Counts its drops.
    struct Counted<const N: usize>(Arc<AtomicUsize>, [u8; N]);
    impl<const N: usize> Drop for Counted<N> {
        fn drop(&mut self) {
            self.0.fetch_add(1, Ordering::Relaxed);
        }
    }

    #[repr(align(32))]
    struct Aligned(u64);

    // Small, big and over-aligned values, more of them than fit inline, with
    // replacement and removal from the middle: every value is found intact,
    // and each is dropped exactly once (by `remove`'s caller, `insert`'s
    // caller or `clear`).
    #[test]
    fn values_inline_boxed_and_spilled_are_kept_and_dropped_once() {
        let drops = Arc::new(AtomicUsize::new(0));
        let map = ExtensionMap::new();
        for round in 0..3u64 {
            {
                let mut ext = map.write();
                assert!(ext.insert(Counted::<1>(drops.clone(), [1])).is_none());
                assert!(ext.insert(Counted::<200>(drops.clone(), [2; 200])).is_none());
                assert!(ext.insert(Aligned(round)).is_none());
                assert!(ext.insert(String::from("text")).is_none());
                assert!(ext.insert(7u8).is_none());
                assert!(ext.insert(Counted::<60>(drops.clone(), [3; 60])).is_none());
                assert_eq!(ext.insert(8u8), Some(7));
                assert_eq!(ext.remove::<String>().as_deref(), Some("text"));
                assert!(ext.remove::<String>().is_none());
                ext.get_mut::<Aligned>().unwrap().0 += 10;
            }
            let ext = map.read();
            assert_eq!(ext.get::<Counted<1>>().map(|c| c.1), Some([1]));
            assert_eq!(ext.get::<Counted<200>>().map(|c| c.1[199]), Some(2));
            assert_eq!(ext.get::<Counted<60>>().map(|c| c.1[59]), Some(3));
            let aligned = ext.get::<Aligned>().unwrap();
            assert_eq!((aligned as *const Aligned as usize) % 32, 0);
            assert_eq!(aligned.0, round + 10);
            assert_eq!(ext.get::<u8>(), Some(&8));
            assert!(ext.get::<u16>().is_none());
            drop(ext);
            assert_eq!(drops.load(Ordering::Relaxed), 3 * round as usize);
            // SAFETY: no guard of the map is left.
            unsafe { map.clear_unreached() };
            assert_eq!(drops.load(Ordering::Relaxed), 3 * (round as usize + 1));
            assert!(map.read().get::<u8>().is_none());
        }
    }

    // A guard forgotten on a span does not lock out the cell's next span:
    // its count goes with the values when the cell is freed.
    #[test]
    fn a_forgotten_guard_is_cleared_with_the_values() {
        let map = ExtensionMap::new();
        map.write().insert(1u8);
        std::mem::forget(map.read());
        // SAFETY: no guard is live; the forgotten one's borrow has ended.
        unsafe { map.clear_unreached() };
        assert_eq!(map.state.load(Ordering::Relaxed), 0, "the next write would wait for ever");
        assert!(map.write().insert(2u8).is_none());
    }

    // Readers and writers on several threads never see a torn value.
    #[test]
    fn the_lock_serializes_threads() {
        let map = Arc::new(ExtensionMap::new());
        map.write().insert((0u64, 0u64));
        let threads: Vec<_> = (0..4)
            .map(|_| {
                let map = map.clone();
                std::thread::spawn(move || {
                    for _ in 0..10_000 {
                        {
                            let mut ext = map.write();
                            let pair = ext.get_mut::<(u64, u64)>().unwrap();
                            pair.0 += 1;
                            pair.1 += 1;
                        }
                        let ext = map.read();
                        let pair = ext.get::<(u64, u64)>().unwrap();
                        assert_eq!(pair.0, pair.1);
                    }
                })
            })
            .collect();
        for thread in threads {
            thread.join().unwrap();
        }
        assert_eq!(map.read().get::<(u64, u64)>(), Some(&(40_000, 40_000)));
    }
}
