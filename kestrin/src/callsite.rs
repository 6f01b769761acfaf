//! What a call site of a span or an event is ([`Metadata`]), and the cache of
//! what the global subscriber thinks of each one ([`Interest`]).
//!
//! The global subscriber is asked once per call site (through
//! [`Subscriber::register_callsite`](crate::Subscriber::register_callsite))
//! whether it always, never or only sometimes wants it; the answer is kept
//! in a fixed table, so that a later `enabled` check of that call site walks
//! no filter. A subscriber whose answers change (a filter reloaded at run
//! time) calls [`rebuild_interest`] after the change, and every call site is
//! asked again on its next use.
//!
//! Only the call sites of the macros and of `#[instrument]`, whose names
//! and targets are `'static` strings, are cached (by the addresses of those
//! strings); metadata made at run time, such as a `log` record's, is asked
//! every time (`dispatch::enabled_meta`).

use std::sync::atomic::{AtomicPtr, AtomicU32, AtomicU8, AtomicUsize, Ordering};

use crate::level::Level;

/// Whether a [`Metadata`] describes a span, an event, or only a level and a
/// target (a hint asked before the call site is known in full).
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
pub enum Kind {
    /// A span.
    Span,
    /// An event.
    Event,
    /// A question about a level and a target only (`level_enabled!`,
    /// `dispatch::enabled`): a filter answers true when anything at this
    /// level and target may be enabled.
    Hint,
}

/// A description of a span or an event: its name, target, level, where it
/// is written and the names of its declared fields.
///
/// The macros make it from `module_path!()`, `file!()` and `line!()` of the
/// call; a span of `#[instrument]` carries the location of the attribute.
/// A bridge from another logging system builds one with [`Metadata::new`].
///
/// The level check of a call site, made before its values exist, asks
/// with metadata that gives only the name, target, level and kind:
/// [`is_partial`](Metadata::is_partial) tells it apart.
#[derive(Clone, Copy, Debug)]
pub struct Metadata<'a> {
    name: &'a str,
    target: &'a str,
    level: Level,
    module_path: Option<&'a str>,
    file: Option<&'a str>,
    line: Option<u32>,
    fields: &'a [&'static str],
    kind: Kind,
    partial: bool,
}

impl<'a> Metadata<'a> {
    /// Describes a span or an event.
    #[allow(clippy::too_many_arguments)]
    pub const fn new(
        name: &'a str,
        target: &'a str,
        level: Level,
        module_path: Option<&'a str>,
        file: Option<&'a str>,
        line: Option<u32>,
        fields: &'a [&'static str],
        kind: Kind,
    ) -> Metadata<'a> {
        Metadata {
            name,
            target,
            level,
            module_path,
            file,
            line,
            fields,
            kind,
            partial: false,
        }
    }

    /// The metadata of a level check: name, target, level and kind only.
    pub(crate) const fn partial(name: &'a str, target: &'a str, level: Level, kind: Kind) -> Metadata<'a> {
        let mut meta = Metadata::new(name, target, level, None, None, None, &[], kind);
        meta.partial = true;
        meta
    }

    /// True for the question asked before a span or an event is made (the
    /// level check that spares evaluating its values), and for a [`Kind::Hint`]:
    /// only the name, target, level and kind are given, not the module
    /// path, file, line or field names. A registry asks its layers' filters
    /// again with the whole metadata when the span or event is made, so a
    /// filter that decides on those parts answers `true` to a partial
    /// metadata (and `Sometimes` from
    /// [`callsite_interest`](crate::registry::Filter::callsite_interest)).
    ///
    /// ```
    /// use kestrin::registry::{filter_fn, Layer};
    ///
    /// // Only the events and spans that have a field `user`.
    /// let with_user = filter_fn(|meta| meta.is_partial() || meta.fields().contains(&"user"));
    /// let subscriber = kestrin::registry().with(kestrin::fmt::layer().with_filter(with_user));
    /// kestrin::dispatch::with_default(subscriber, || kestrin::info!(user = "ada", "shown"));
    /// ```
    #[inline]
    pub fn is_partial(&self) -> bool {
        self.partial
    }

    /// The span's name; `"event"` for an event of the macros (its location
    /// is in [`file`](Metadata::file) and [`line`](Metadata::line)), and
    /// `"log record"` for a record of the `log` bridge.
    #[inline]
    pub fn name(&self) -> &'a str {
        self.name
    }

    /// The target, by default the module path of the call.
    #[inline]
    pub fn target(&self) -> &'a str {
        self.target
    }

    /// The level.
    #[inline]
    pub fn level(&self) -> Level {
        self.level
    }

    /// The module the call is written in, when known.
    #[inline]
    pub fn module_path(&self) -> Option<&'a str> {
        self.module_path
    }

    /// The source file of the call, when known.
    #[inline]
    pub fn file(&self) -> Option<&'a str> {
        self.file
    }

    /// The line of the call, when known.
    #[inline]
    pub fn line(&self) -> Option<u32> {
        self.line
    }

    /// The declared field names, in the order written.
    #[inline]
    pub fn fields(&self) -> &'a [&'static str] {
        self.fields
    }

    /// Span, event or hint.
    #[inline]
    pub fn kind(&self) -> Kind {
        self.kind
    }

    /// True for a span.
    #[inline]
    pub fn is_span(&self) -> bool {
        self.kind == Kind::Span
    }

    /// True for an event.
    #[inline]
    pub fn is_event(&self) -> bool {
        self.kind == Kind::Event
    }

    /// A hint of this level and target, without name or location.
    pub(crate) const fn hint(level: Level, target: &'a str) -> Metadata<'a> {
        Metadata::partial("", target, level, Kind::Hint)
    }
}

/// What a subscriber thinks of a call site, asked once and cached.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub enum Interest {
    /// Never enabled: the call site is skipped without asking again.
    Never,
    /// Enabled only at times: `enabled` is asked on every use.
    Sometimes,
    /// Always enabled.
    Always,
}

impl Interest {
    /// The interest of two parts taken together: enabled when either is.
    pub fn or(self, other: Interest) -> Interest {
        match (self, other) {
            (Interest::Always, _) | (_, Interest::Always) => Interest::Always,
            (Interest::Never, Interest::Never) => Interest::Never,
            _ => Interest::Sometimes,
        }
    }

    /// The interest of a part that must agree with another: enabled when
    /// both are.
    pub fn and(self, other: Interest) -> Interest {
        match (self, other) {
            (Interest::Never, _) | (_, Interest::Never) => Interest::Never,
            (Interest::Always, Interest::Always) => Interest::Always,
            _ => Interest::Sometimes,
        }
    }

    /// `Always` for true, `Never` for false.
    pub fn from_enabled(enabled: bool) -> Interest {
        if enabled {
            Interest::Always
        } else {
            Interest::Never
        }
    }

    fn code(self) -> u32 {
        match self {
            Interest::Never => 1,
            Interest::Sometimes => 2,
            Interest::Always => 3,
        }
    }
}

/// Forgets every cached interest: each call site asks the global
/// subscriber again on its next use; and takes in the global subscriber's
/// new `max_level_hint` when it is more verbose. Called after a filter
/// changes.
pub fn rebuild_interest() {
    crate::dispatch::refresh_max_level();
    // Generations count in steps of 4 above the two bits of the answer; a
    // slot written under an older generation reads as unknown.
    GENERATION.fetch_add(4, Ordering::AcqRel);
}

// The answer of the global subscriber for each call site, keyed by what the
// answer may depend on: kind, level, target and name (both `'static` at
// every call site the macros write, so their addresses identify them).
// A fixed table, so that looking up and filling it allocates nothing: a
// call site made inside a global allocator must not allocate. When the
// table is full, further call sites are asked every time.
const SLOTS: usize = 4096;
const PROBES: usize = 8;

static GENERATION: AtomicU32 = AtomicU32::new(4);

struct Slot {
    // 0 empty, 1 being claimed, 2 keyed.
    state: AtomicU8,
    kind_level: AtomicU8,
    target: AtomicPtr<u8>,
    target_len: AtomicUsize,
    name: AtomicPtr<u8>,
    name_len: AtomicUsize,
    // The generation it was answered in, plus the answer's code.
    answer: AtomicU32,
}

#[allow(clippy::declare_interior_mutable_const)]
const EMPTY_SLOT: Slot = Slot {
    state: AtomicU8::new(0),
    kind_level: AtomicU8::new(0),
    target: AtomicPtr::new(std::ptr::null_mut()),
    target_len: AtomicUsize::new(0),
    name: AtomicPtr::new(std::ptr::null_mut()),
    name_len: AtomicUsize::new(0),
    answer: AtomicU32::new(0),
};

static TABLE: [Slot; SLOTS] = [EMPTY_SLOT; SLOTS];

fn kind_level(meta: &Metadata<'_>) -> u8 {
    let kind = match meta.kind {
        Kind::Span => 0,
        Kind::Event => 1,
        Kind::Hint => 2,
    };
    kind << 4 | meta.level.verbosity()
}

#[inline]
fn hash(meta: &Metadata<'_>) -> usize {
    let h = (meta.target.as_ptr() as usize as u64)
        ^ (meta.name.as_ptr() as usize as u64).rotate_left(29)
        ^ u64::from(kind_level(meta)) << 56;
    (h.wrapping_mul(0x9e37_79b9_7f4a_7c15) >> 52) as usize
}

#[inline]
fn matches(slot: &Slot, meta: &Metadata<'_>, key: u8) -> bool {
    slot.target.load(Ordering::Relaxed) == meta.target.as_ptr() as *mut u8
        && slot.name.load(Ordering::Relaxed) == meta.name.as_ptr() as *mut u8
        && slot.kind_level.load(Ordering::Relaxed) == key
        && slot.target_len.load(Ordering::Relaxed) == meta.target.len()
        && slot.name_len.load(Ordering::Relaxed) == meta.name.len()
}

/// The slot of this call site, claimed when it has none yet; `None` when
/// the table has no room near its place.
#[inline]
fn slot_of(meta: &Metadata<'_>) -> Option<&'static Slot> {
    let key = kind_level(meta);
    let start = hash(meta);
    for probe in 0..PROBES {
        let slot = &TABLE[(start + probe) % SLOTS];
        match slot.state.load(Ordering::Acquire) {
            2 if matches(slot, meta, key) => return Some(slot),
            2 | 1 => continue,
            _ => {
                if slot
                    .state
                    .compare_exchange(0, 1, Ordering::Acquire, Ordering::Relaxed)
                    .is_err()
                {
                    // Claimed by another thread meanwhile; it may be ours.
                    if slot.state.load(Ordering::Acquire) == 2 && matches(slot, meta, key) {
                        return Some(slot);
                    }
                    continue;
                }
                slot.kind_level.store(key, Ordering::Relaxed);
                slot.target.store(meta.target.as_ptr() as *mut u8, Ordering::Relaxed);
                slot.target_len.store(meta.target.len(), Ordering::Relaxed);
                slot.name.store(meta.name.as_ptr() as *mut u8, Ordering::Relaxed);
                slot.name_len.store(meta.name.len(), Ordering::Relaxed);
                slot.state.store(2, Ordering::Release);
                return Some(slot);
            }
        }
    }
    None
}

/// The cached interest in a call site, when it is known in the current
/// generation: the fast path of a check, which builds no metadata.
#[inline]
pub(crate) fn known_interest(kind: Kind, level: Level, target: &str, name: &str) -> Option<Interest> {
    let meta = Metadata::new(name, target, level, None, None, None, &[], kind);
    let key = kind_level(&meta);
    let start = hash(&meta);
    let generation = GENERATION.load(Ordering::Acquire);
    for probe in 0..PROBES {
        let slot = &TABLE[(start + probe) % SLOTS];
        match slot.state.load(Ordering::Acquire) {
            2 if matches(slot, &meta, key) => {
                let answer = slot.answer.load(Ordering::Acquire);
                return (answer & !3 == generation).then(|| decode(answer));
            }
            0 => return None,
            _ => continue,
        }
    }
    None
}

/// The cached interest of the global subscriber in `meta`, computing it
/// with `ask` when it is not known in the current generation.
#[inline]
pub(crate) fn cached_interest(meta: &Metadata<'_>, ask: impl FnOnce() -> Interest) -> Interest {
    match slot_of(meta) {
        Some(slot) => answer_in(&slot.answer, ask),
        None => ask(),
    }
}

/// The call site of one instrumented function: its metadata, and the
/// global subscriber's interest in it once asked. The expansion makes one
/// `static` of it per function, so that a check of a call site whose
/// interest is known reads one word of its own instead of searching the
/// table above.
#[doc(hidden)]
pub struct Callsite {
    meta: Metadata<'static>,
    // The generation it was answered in, plus the answer's code; 0 (no
    // generation) until the global subscriber is first asked.
    interest: AtomicU32,
}

impl Callsite {
    /// The call site of a span.
    #[allow(clippy::too_many_arguments)]
    pub const fn span(
        name: &'static str,
        target: &'static str,
        level: Level,
        module_path: &'static str,
        file: &'static str,
        line: u32,
        fields: &'static [&'static str],
    ) -> Callsite {
        Callsite {
            meta: Metadata::new(name, target, level, Some(module_path), Some(file), Some(line), fields, Kind::Span),
            interest: AtomicU32::new(0),
        }
    }

    /// What the call site makes.
    #[inline(always)]
    pub fn metadata(&'static self) -> &'static Metadata<'static> {
        &self.meta
    }

    /// True when the global subscriber's answer, in the current
    /// generation, is that it never wants this call site: one word of the
    /// call site against the generation.
    #[inline(always)]
    pub(crate) fn known_never(&self) -> bool {
        self.interest.load(Ordering::Relaxed) == GENERATION.load(Ordering::Acquire) | Interest::Never.code()
    }

    /// Whether the global subscriber wants this call site: its interest,
    /// asked with `ask` when it is not known in the current generation,
    /// and `sometimes` when it is `Sometimes`. One test per answer on the
    /// common path, `Sometimes` first.
    #[inline(always)]
    pub(crate) fn wanted(&self, sometimes: impl FnOnce() -> bool, ask: impl FnOnce() -> Interest) -> bool {
        let word = self.interest.load(Ordering::Acquire);
        let current = word ^ GENERATION.load(Ordering::Acquire);
        if current == Interest::Sometimes.code() {
            sometimes()
        } else if current == Interest::Always.code() {
            true
        } else if current == Interest::Never.code() {
            false
        } else {
            match answer_in(&self.interest, ask) {
                Interest::Always => true,
                Interest::Never => false,
                Interest::Sometimes => sometimes(),
            }
        }
    }
}

/// The interest kept in `word` (a generation plus the answer's code), or
/// `ask`'s answer when it is not from the current generation, then kept:
/// only when no other thread wrote a newer answer meanwhile; a rebuild
/// while asking bumps the generation, so an answer given under the old
/// filter is never read as current.
#[inline]
fn answer_in(word: &AtomicU32, ask: impl FnOnce() -> Interest) -> Interest {
    let generation = GENERATION.load(Ordering::Acquire);
    let answer = word.load(Ordering::Acquire);
    if answer & !3 == generation {
        return decode(answer);
    }
    let interest = ask();
    let _ = word.compare_exchange(
        answer,
        generation | interest.code(),
        Ordering::AcqRel,
        Ordering::Relaxed,
    );
    interest
}

fn decode(answer: u32) -> Interest {
    match answer & 3 {
        1 => Interest::Never,
        2 => Interest::Sometimes,
        _ => Interest::Always,
    }
}
