//! Composable subscribers: a [`Registry`] that keeps the spans, and
//! [`Layer`]s that observe them, each with its own [`Filter`].
//!
//! ```
//! use std::sync::atomic::{AtomicUsize, Ordering};
//! use std::sync::Arc;
//! use kestrin::registry::{Context, Layer};
//! use kestrin::{Event, LevelFilter};
//!
//! #[derive(Default)]
//! struct CountEvents(Arc<AtomicUsize>);
//!
//! impl Layer for CountEvents {
//!     fn on_event(&self, _event: &Event<'_>, _ctx: Context<'_>) {
//!         self.0.fetch_add(1, Ordering::Relaxed);
//!     }
//! }
//!
//! let all = CountEvents::default();
//! let warnings = CountEvents::default();
//! let (all_seen, warnings_seen) = (all.0.clone(), warnings.0.clone());
//! let subscriber = kestrin::registry()
//!     .with(all)
//!     .with(warnings.with_filter(LevelFilter::WARN));
//! kestrin::dispatch::with_default(subscriber, || {
//!     kestrin::info!("seen by the first layer");
//!     kestrin::warn!("seen by both");
//! });
//! assert_eq!(all_seen.load(Ordering::Relaxed), 2);
//! assert_eq!(warnings_seen.load(Ordering::Relaxed), 1);
//! ```
//!
//! The registry keeps each span's name, target, level, location, field
//! names and parent in the runtime's own cells; a layer keeps what else it
//! needs in the span's [extensions](SpanRef::extensions_mut), which live
//! until every layer has seen the span close. A layer sees only the spans
//! and events its own filter enables; the registry records what any of
//! them enables. Span ids of a registry are unique for the life of the
//! process.

pub(crate) mod extensions;

use std::fmt;
use std::sync::atomic::{AtomicU64, Ordering};
use std::sync::Arc;

use crate::callsite::{Interest, Kind, Metadata};
use crate::dispatch::{self, SetGlobalDefaultError};
use crate::event::Event;
use crate::field::FieldSet;
use crate::level::{Level, LevelFilter};
use crate::slab::{self, Meta, Slot, INLINE_NAMES};
use crate::span::{Attributes, Id};
use crate::subscriber::Subscriber;

pub use extensions::{Extensions, ExtensionsMut};

/// An observer of the spans and events of a [`Registry`]. Every method
/// has a default that does nothing (or, for `enabled`, enables all).
pub trait Layer: Send + Sync + 'static {
    /// Whether this layer wants what `meta` describes. A span or an event
    /// it refuses never reaches its other methods. Asked as
    /// [`Filter::enabled`] is, first with [partial](Metadata::is_partial)
    /// metadata.
    fn enabled(&self, _meta: &Metadata<'_>, _ctx: Context<'_>) -> bool {
        true
    }

    /// Asked once per call site of the global registry: `Never` lets the
    /// registry skip the call site when no other layer wants it. The
    /// default, `Always`, leaves the decision to [`enabled`](Layer::enabled)
    /// on each use.
    fn register_callsite(&self, _meta: &Metadata<'_>) -> Interest {
        Interest::Always
    }

    /// The most verbose level this layer may want; `None` for no hint.
    fn max_level_hint(&self) -> Option<LevelFilter> {
        None
    }

    /// A span was created.
    fn on_new_span(&self, _attrs: &Attributes<'_>, _id: &Id, _ctx: Context<'_>) {}

    /// Values were recorded for declared fields of a span.
    fn on_record(&self, _id: &Id, _values: &FieldSet<'_>, _ctx: Context<'_>) {}

    /// `id` was caused by `cause`.
    fn on_follows_from(&self, _id: &Id, _cause: &Id, _ctx: Context<'_>) {}

    /// An event happened.
    fn on_event(&self, _event: &Event<'_>, _ctx: Context<'_>) {}

    /// The current thread entered a span.
    fn on_enter(&self, _id: &Id, _ctx: Context<'_>) {}

    /// The current thread exited a span.
    fn on_exit(&self, _id: &Id, _ctx: Context<'_>) {}

    /// The span closed; it is still found through `ctx` (with its
    /// extensions) until every layer has been told.
    fn on_close(&self, _id: Id, _ctx: Context<'_>) {}

    /// This layer, seeing only what `filter` enables.
    fn with_filter<F: Filter>(self, filter: F) -> Filtered<Self, F>
    where
        Self: Sized,
    {
        Filtered { layer: self, filter }
    }
}

/// Decides which spans and events one layer sees.
pub trait Filter: Send + Sync + 'static {
    /// Whether the layer sees what `meta` describes. Asked first in the
    /// level check, with [partial](Metadata::is_partial) metadata, then
    /// again when the span or event is made: a filter that decides on the
    /// module path, file, line or field names answers `true` to partial
    /// metadata.
    fn enabled(&self, meta: &Metadata<'_>, ctx: &Context<'_>) -> bool;

    /// Asked once per call site (see [`Layer::register_callsite`]). The
    /// default, `Sometimes`, asks [`enabled`](Filter::enabled) each time;
    /// a filter whose answer depends on the call site only says so.
    fn callsite_interest(&self, _meta: &Metadata<'_>) -> Interest {
        Interest::Sometimes
    }

    /// The most verbose level this filter may enable; `None` for no hint.
    fn max_level_hint(&self) -> Option<LevelFilter> {
        None
    }

    /// A span this filter enabled was created, before its layer hears of
    /// it: a filter that judges by field values keeps those it needs in
    /// the span's extensions. Does nothing by default.
    fn on_new_span(&self, _attrs: &Attributes<'_>, _id: &Id, _ctx: Context<'_>) {}

    /// Values were recorded for a span this filter enabled, before its
    /// layer hears of them. Does nothing by default.
    fn on_record(&self, _id: &Id, _values: &FieldSet<'_>, _ctx: Context<'_>) {}
}

impl Filter for LevelFilter {
    fn enabled(&self, meta: &Metadata<'_>, _ctx: &Context<'_>) -> bool {
        self.allows(meta.level())
    }
    fn callsite_interest(&self, meta: &Metadata<'_>) -> Interest {
        Interest::from_enabled(self.allows(meta.level()))
    }
    fn max_level_hint(&self) -> Option<LevelFilter> {
        Some(*self)
    }
}

impl Filter for Level {
    fn enabled(&self, meta: &Metadata<'_>, _ctx: &Context<'_>) -> bool {
        meta.level() <= *self
    }
    fn callsite_interest(&self, meta: &Metadata<'_>) -> Interest {
        Interest::from_enabled(meta.level() <= *self)
    }
    fn max_level_hint(&self) -> Option<LevelFilter> {
        Some(LevelFilter::from_level(*self))
    }
}

// `EnvFilter` and `ReloadFilter` implement `Filter` in `crate::filter`.

/// A filter made of a closure; made by [`filter_fn`].
pub struct FilterFn<F>(F);

/// A filter that asks `f` each time, also in the level check, where the
/// metadata is [partial](Metadata::is_partial).
pub fn filter_fn<F>(f: F) -> FilterFn<F>
where
    F: Fn(&Metadata<'_>) -> bool + Send + Sync + 'static,
{
    FilterFn(f)
}

impl<F> Filter for FilterFn<F>
where
    F: Fn(&Metadata<'_>) -> bool + Send + Sync + 'static,
{
    fn enabled(&self, meta: &Metadata<'_>, _ctx: &Context<'_>) -> bool {
        (self.0)(meta)
    }
}

/// A layer with a filter of its own; made by [`Layer::with_filter`].
pub struct Filtered<L, F> {
    layer: L,
    filter: F,
}

impl<L, F> Filtered<L, F> {
    /// The layer.
    pub fn inner(&self) -> &L {
        &self.layer
    }

    /// The filter.
    pub fn filter(&self) -> &F {
        &self.filter
    }
}

impl<L: Layer, F: Filter> Layer for Filtered<L, F> {
    fn enabled(&self, meta: &Metadata<'_>, ctx: Context<'_>) -> bool {
        self.filter.enabled(meta, &ctx) && self.layer.enabled(meta, ctx)
    }
    fn register_callsite(&self, meta: &Metadata<'_>) -> Interest {
        self.filter
            .callsite_interest(meta)
            .and(self.layer.register_callsite(meta))
    }
    fn max_level_hint(&self) -> Option<LevelFilter> {
        match (self.filter.max_level_hint(), self.layer.max_level_hint()) {
            (Some(a), Some(b)) => Some(a.min(b)),
            (a, b) => a.or(b),
        }
    }
    fn on_new_span(&self, attrs: &Attributes<'_>, id: &Id, ctx: Context<'_>) {
        self.filter.on_new_span(attrs, id, ctx);
        self.layer.on_new_span(attrs, id, ctx)
    }
    fn on_record(&self, id: &Id, values: &FieldSet<'_>, ctx: Context<'_>) {
        self.filter.on_record(id, values, ctx);
        self.layer.on_record(id, values, ctx)
    }
    fn on_follows_from(&self, id: &Id, cause: &Id, ctx: Context<'_>) {
        self.layer.on_follows_from(id, cause, ctx)
    }
    fn on_event(&self, event: &Event<'_>, ctx: Context<'_>) {
        self.layer.on_event(event, ctx)
    }
    fn on_enter(&self, id: &Id, ctx: Context<'_>) {
        self.layer.on_enter(id, ctx)
    }
    fn on_exit(&self, id: &Id, ctx: Context<'_>) {
        self.layer.on_exit(id, ctx)
    }
    fn on_close(&self, id: Id, ctx: Context<'_>) {
        self.layer.on_close(id, ctx)
    }
}

macro_rules! forward_layer {
    ($($wrapper:ident)::+) => {
        impl<L: Layer + ?Sized> Layer for $($wrapper)::+<L> {
            fn enabled(&self, meta: &Metadata<'_>, ctx: Context<'_>) -> bool {
                (**self).enabled(meta, ctx)
            }
            fn register_callsite(&self, meta: &Metadata<'_>) -> Interest {
                (**self).register_callsite(meta)
            }
            fn max_level_hint(&self) -> Option<LevelFilter> {
                (**self).max_level_hint()
            }
            fn on_new_span(&self, attrs: &Attributes<'_>, id: &Id, ctx: Context<'_>) {
                (**self).on_new_span(attrs, id, ctx)
            }
            fn on_record(&self, id: &Id, values: &FieldSet<'_>, ctx: Context<'_>) {
                (**self).on_record(id, values, ctx)
            }
            fn on_follows_from(&self, id: &Id, cause: &Id, ctx: Context<'_>) {
                (**self).on_follows_from(id, cause, ctx)
            }
            fn on_event(&self, event: &Event<'_>, ctx: Context<'_>) {
                (**self).on_event(event, ctx)
            }
            fn on_enter(&self, id: &Id, ctx: Context<'_>) {
                (**self).on_enter(id, ctx)
            }
            fn on_exit(&self, id: &Id, ctx: Context<'_>) {
                (**self).on_exit(id, ctx)
            }
            fn on_close(&self, id: Id, ctx: Context<'_>) {
                (**self).on_close(id, ctx)
            }
        }
    };
}

forward_layer!(Box);
forward_layer!(Arc);

// ---------------------------------------------------------------- registry

/// The most layers one registry takes; [`Registry::with`] panics past it.
pub const MAX_LAYERS: usize = 64;

// Set in a cell's registry number for a span that a subscriber wrapping
// the registry created through `new_span` itself: the registry then holds
// the span's handle and drops it at `close`.
const EXTERNAL: u64 = 1 << 63;

static NEXT_REGISTRY: AtomicU64 = AtomicU64::new(1);

/// A subscriber that keeps span data and hands spans and events to its
/// layers. Made by [`registry()`]; a registry without layers records spans
/// (for [`with_span`]) and prints nothing.
pub struct Registry {
    layers: Vec<Box<dyn Layer>>,
    number: u64,
}

/// A registry without layers; add them with [`Registry::with`].
pub fn registry() -> Registry {
    Registry::default()
}

impl Default for Registry {
    fn default() -> Self {
        Registry {
            layers: Vec::new(),
            number: NEXT_REGISTRY.fetch_add(1, Ordering::Relaxed),
        }
    }
}

impl fmt::Debug for Registry {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Registry")
            .field("layers", &self.layers.len())
            .finish()
    }
}

impl Registry {
    /// The registry with `layer` added after the others.
    ///
    /// # Panics
    /// Past [`MAX_LAYERS`] layers.
    pub fn with(mut self, layer: impl Layer) -> Registry {
        assert!(self.layers.len() < MAX_LAYERS, "a registry takes at most {MAX_LAYERS} layers");
        self.layers.push(Box::new(layer));
        self
    }

    /// Installs the registry as the global default.
    ///
    /// # Panics
    /// When a global default subscriber is already set.
    pub fn init(self) {
        self.try_init().expect("kestrin::registry().init()");
    }

    /// Like [`init`](Registry::init), returning an error when a global
    /// default is already set.
    pub fn try_init(self) -> Result<(), SetGlobalDefaultError> {
        dispatch::set_global_default(self)
    }

    /// The span of `id` if it is open in this registry.
    pub fn span(&self, id: &Id) -> Option<SpanRef<'_>> {
        self.context(ALL).span(id)
    }

    #[inline]
    fn context(&self, filter: u64) -> Context<'_> {
        Context {
            registry: self,
            filter,
            held: None,
        }
    }

    /// The layers that want `meta`, as bits.
    #[inline]
    fn mask(&self, meta: &Metadata<'_>) -> u64 {
        let mut mask = 0;
        for (bit, layer) in self.layers.iter().enumerate() {
            if layer.enabled(meta, self.context(1 << bit)) {
                mask |= 1 << bit;
            }
        }
        mask
    }

    /// Runs `f` for each layer in `mask` with its context.
    #[inline]
    fn each(&self, mask: u64, f: impl FnMut(&dyn Layer, Context<'_>)) {
        self.each_held(mask, None, f)
    }

    /// [`each`](Registry::each), with `held` (a cell and its span's id) known
    /// to stay open until `f` has returned for every layer: its lookups
    /// then count nothing.
    #[inline]
    fn each_held(&self, mut mask: u64, held: Option<(&'static Slot, Id)>, mut f: impl FnMut(&dyn Layer, Context<'_>)) {
        while mask != 0 {
            let bit = mask.trailing_zeros() as usize;
            mask &= mask - 1;
            let Some(layer) = self.layers.get(bit) else { return };
            f(
                &**layer,
                Context {
                    registry: self,
                    filter: 1 << bit,
                    held,
                },
            );
        }
    }

    /// The layers that saw the span of `slot`, which the caller holds open;
    /// 0 when it is not ours.
    #[inline]
    fn mask_held(&self, slot: &Slot) -> u64 {
        if self.layers.is_empty() || slot.registry.load(Ordering::Relaxed) & !EXTERNAL != self.number {
            return 0;
        }
        slot.mask.load(Ordering::Relaxed)
    }

    // The span callbacks for the runtime's own spans, whose handle the
    // caller holds (for `close_held`: whose cell is marked closing by the
    // caller, who frees it only afterwards), so that the cell stays the
    // span's while every layer is told: no lookup is needed to find the
    // layers that saw it, nor for the layers to look it up.

    #[inline]
    pub(crate) fn enter_held(&self, slot: &'static Slot, id: Id) {
        let mask = self.mask_held(slot);
        self.each_held(mask, Some((slot, id)), |layer, ctx| layer.on_enter(&id, ctx));
    }

    #[inline]
    pub(crate) fn exit_held(&self, slot: &'static Slot, id: Id) {
        let mask = self.mask_held(slot);
        self.each_held(mask, Some((slot, id)), |layer, ctx| layer.on_exit(&id, ctx));
    }

    pub(crate) fn record_held(&self, slot: &'static Slot, id: Id, fields: &FieldSet<'_>) {
        let mask = self.mask_held(slot);
        self.each_held(mask, Some((slot, id)), |layer, ctx| layer.on_record(&id, fields, ctx));
    }

    pub(crate) fn follows_from_held(&self, slot: &'static Slot, id: Id, cause: Id) {
        let mask = self.mask_held(slot);
        self.each_held(mask, Some((slot, id)), |layer, ctx| layer.on_follows_from(&id, &cause, ctx));
    }

    /// True when [`close_held`](Registry::close_held) of the runtime's
    /// span in `slot` would tell no one: no layer saw it.
    #[inline]
    pub(crate) fn close_unheard(&self, slot: &Slot) -> bool {
        slot.registry.load(Ordering::Relaxed) & EXTERNAL == 0 && self.mask_held(slot) == 0
    }

    pub(crate) fn close_held(&self, slot: &'static Slot, id: Id) {
        if slot.registry.load(Ordering::Relaxed) & EXTERNAL != 0 {
            // Not a cell the runtime made: the registry holds its handle.
            return self.close(id);
        }
        let mask = self.mask_held(slot);
        self.each_held(mask, Some((slot, id)), |layer, ctx| layer.on_close(id, ctx));
    }

    /// The layers that saw the span `id`; 0 when it is not ours.
    fn mask_of(&self, id: Id) -> u64 {
        match slab::lookup(id) {
            Some((index, slot)) => {
                let ours = slot.registry.load(Ordering::Relaxed) & !EXTERNAL == self.number;
                let mask = slot.mask.load(Ordering::Relaxed);
                slab::release_lookup(index, slot);
                if ours {
                    mask
                } else {
                    0
                }
            }
            None => 0,
        }
    }

    /// A cell for a span whose attributes the runtime did not make.
    fn external_cell(&self, attrs: &Attributes<'_>) -> Option<(u32, &'static Slot)> {
        let Some((index, slot)) = slab::allocate(false) else {
            crate::dispatch::count_no_cell();
            return None;
        };
        let meta = attrs.metadata();
        let fields = meta.fields();
        let (names, more_names) = if fields.len() <= INLINE_NAMES {
            (slot.copy_names(fields.iter().copied()), None)
        } else {
            let (lent, names) = slab::boxed_names(fields.to_vec().into_boxed_slice());
            (lent, Some(names))
        };
        let meta = Metadata::new(
            attrs.name(),
            attrs.target(),
            attrs.level(),
            None,
            None,
            None,
            names,
            Kind::Span,
        );
        slab::publish(slot, |data| {
            data.meta = Meta::Owned(meta);
            data.more_names = more_names;
            data.parent = attrs.parent();
        });
        slot.registry.store(self.number | EXTERNAL, Ordering::Relaxed);
        Some((index, slot))
    }
}

const ALL: u64 = u64::MAX;

impl Subscriber for Registry {
    fn enabled(&self, level: Level, target: &str) -> bool {
        self.enabled_for(&Metadata::hint(level, target))
    }

    fn enabled_for(&self, meta: &Metadata<'_>) -> bool {
        self.layers.is_empty()
            || self
                .layers
                .iter()
                .enumerate()
                .any(|(bit, layer)| layer.enabled(meta, self.context(1 << bit)))
    }

    fn register_callsite(&self, meta: &Metadata<'_>) -> Interest {
        if self.layers.is_empty() {
            return Interest::Always;
        }
        self.layers
            .iter()
            .fold(Interest::Never, |interest, layer| interest.or(layer.register_callsite(meta)))
    }

    fn __registry(&self) -> Option<&Registry> {
        Some(self)
    }

    fn __direct(&self) -> Option<&Registry> {
        Some(self)
    }

    fn max_level_hint(&self) -> Level {
        if self.layers.is_empty() {
            return Level::TRACE;
        }
        let mut max = LevelFilter::OFF;
        for layer in &self.layers {
            max = max.max(layer.max_level_hint().unwrap_or(LevelFilter::TRACE));
        }
        // Everything off still has to answer a level; `enabled` refuses it.
        max.into_level().unwrap_or(Level::ERROR)
    }

    fn new_span(&self, attrs: &Attributes<'_>) -> Id {
        let cell = match attrs.cell {
            Some(cell) => {
                cell.1.registry.store(self.number, Ordering::Relaxed);
                Some(cell)
            }
            None => self.external_cell(attrs),
        };
        let Some((index, slot)) = cell else {
            // No room for another span: an id no lookup finds.
            return Id::from_u64(u64::MAX);
        };
        let id = slab::id_of(index, slot);
        if self.layers.is_empty() {
            return id;
        }
        let mask = self.mask(attrs.metadata());
        slot.mask.store(mask, Ordering::Relaxed);
        // A cell the runtime made is held by its caller until `new_span`
        // returns; one made here is held by this registry, whose layers
        // could close it meanwhile (through `close`), so it is looked up.
        let held = attrs.cell.is_some().then_some((slot, id));
        self.each_held(mask, held, |layer, ctx| layer.on_new_span(attrs, &id, ctx));
        id
    }

    fn record(&self, span: Id, fields: &FieldSet<'_>) {
        if self.layers.is_empty() {
            return;
        }
        self.each(self.mask_of(span), |layer, ctx| layer.on_record(&span, fields, ctx));
    }

    fn follows_from(&self, span: Id, cause: Id) {
        if self.layers.is_empty() {
            return;
        }
        self.each(self.mask_of(span), |layer, ctx| layer.on_follows_from(&span, &cause, ctx));
    }

    fn event(&self, event: &Event<'_>) {
        if self.layers.is_empty() {
            return;
        }
        let mask = self.mask(event.metadata());
        self.each(mask, |layer, ctx| layer.on_event(event, ctx));
    }

    fn enter(&self, span: Id) {
        if self.layers.is_empty() {
            return;
        }
        self.each(self.mask_of(span), |layer, ctx| layer.on_enter(&span, ctx));
    }

    fn exit(&self, span: Id) {
        if self.layers.is_empty() {
            return;
        }
        self.each(self.mask_of(span), |layer, ctx| layer.on_exit(&span, ctx));
    }

    fn close(&self, span: Id) {
        if self.layers.is_empty() {
            // Nobody to tell, unless the span is one this registry holds.
            let (index, _) = slab::decode(span);
            let ours = slab::get(index).is_some_and(|slot| slot.registry.load(Ordering::Relaxed) & EXTERNAL != 0);
            if !ours {
                return;
            }
        }
        let Some((index, slot)) = slab::lookup(span) else {
            return;
        };
        let number = slot.registry.load(Ordering::Relaxed);
        if number & !EXTERNAL != self.number {
            slab::release_lookup(index, slot);
            return;
        }
        let mask = slot.mask.load(Ordering::Relaxed);
        if number & EXTERNAL == 0 {
            // The runtime holds the span while it closes.
            self.each(mask, |layer, ctx| layer.on_close(span, ctx));
            slab::release_lookup(index, slot);
            return;
        }
        slab::release_lookup(index, slot);
        // Ours: the handle taken in `new_span` is dropped now.
        if slab::release_handle(slot) {
            slab::begin_close(slot);
            self.each(mask, |layer, ctx| layer.on_close(span, ctx));
            slab::end_close(index, slot, false);
        }
    }
}

// ---------------------------------------------------------------- context

/// What a layer can look up while it is called: the spans of its registry
/// that its filter enabled.
#[derive(Clone, Copy)]
pub struct Context<'a> {
    registry: &'a Registry,
    // The layers whose spans are visible: the calling layer's bit.
    filter: u64,
    // The span the layer is being told about, when it is known to stay open
    // for the whole call (see `Registry::each_held`): a `SpanRef` of it,
    // which cannot outlive the call (it borrows this context's lifetime,
    // and a layer is `'static`), needs no count of its own.
    held: Option<(&'static Slot, Id)>,
}

impl fmt::Debug for Context<'_> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Context").finish_non_exhaustive()
    }
}

impl<'a> Context<'a> {
    /// The span of `id`, if it is open (or closing) and this layer saw it.
    pub fn span(&self, id: &Id) -> Option<SpanRef<'a>> {
        if let Some((slot, held)) = self.held {
            if held == *id {
                let span = SpanRef {
                    index: slot.index,
                    slot,
                    id: *id,
                    registry: self.registry,
                    filter: self.filter,
                    counted: false,
                };
                return span.visible().then_some(span);
            }
        }
        let span = self.looked_up(id)?;
        (span.ours() && span.visible()).then_some(span)
    }

    /// A counted reference to the open span `id`, whoever saw it.
    pub(crate) fn looked_up(&self, id: &Id) -> Option<SpanRef<'a>> {
        let (index, slot) = slab::lookup(*id)?;
        Some(SpanRef {
            index,
            slot,
            id: *id,
            registry: self.registry,
            filter: self.filter,
            counted: true,
        })
    }

    /// The span of `id` when this layer saw it, else its nearest open
    /// ancestor that this layer saw (`Some(None)` when there is none);
    /// `None` when `id` is no open span of this registry.
    pub(crate) fn span_or_seen_ancestor(&self, id: &Id) -> Option<Option<SpanRef<'a>>> {
        if let Some(span) = self.span(id) {
            return Some(Some(span));
        }
        let span = self.looked_up(id)?;
        span.ours().then(|| span.parent())
    }

    /// The innermost span of this registry entered on this thread that this
    /// layer saw.
    pub fn current_span(&self) -> Option<SpanRef<'a>> {
        let number = self.registry.number;
        let filter = self.filter;
        let (index, generation) = crate::span::entered_cells(|index, generation| {
            slab::get(index).is_some_and(|slot| {
                slot.generation() == generation
                    && slot.registry.load(Ordering::Relaxed) & !EXTERNAL == number
                    && slot.mask.load(Ordering::Relaxed) & filter != 0
            })
        })?;
        let slot = slab::get(index)?;
        if slot.generation() != generation {
            return None;
        }
        self.span(&slab::id_of(index, slot))
    }

    /// The metadata's answer of every layer: whether the registry records
    /// it at all.
    pub fn enabled(&self, meta: &Metadata<'_>) -> bool {
        self.registry.enabled_for(meta)
    }
}

/// A span of a registry, found through a [`Context`] or [`with_span`]. The
/// span's cell stays valid while this lives.
pub struct SpanRef<'a> {
    index: u32,
    slot: &'static Slot,
    id: Id,
    registry: &'a Registry,
    filter: u64,
    // False for the span of a held context: the caller keeps the cell.
    counted: bool,
}

impl Drop for SpanRef<'_> {
    #[inline]
    fn drop(&mut self) {
        if self.counted {
            slab::release_lookup(self.index, self.slot);
        }
    }
}

impl fmt::Debug for SpanRef<'_> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("SpanRef")
            .field("id", &self.id)
            .field("name", &self.name())
            .finish()
    }
}

impl<'a> SpanRef<'a> {
    fn ours(&self) -> bool {
        self.slot.registry.load(Ordering::Relaxed) & !EXTERNAL == self.registry.number
    }

    fn visible(&self) -> bool {
        self.registry.layers.is_empty() || self.slot.mask.load(Ordering::Relaxed) & self.filter != 0
    }

    /// The span's id.
    pub fn id(&self) -> Id {
        self.id
    }

    /// The span's name.
    pub fn name(&self) -> &'static str {
        self.slot.data().meta().name()
    }

    /// The span's metadata: name, target, level, location, field names.
    pub fn metadata(&self) -> Metadata<'_> {
        *self.slot.data().meta()
    }

    /// The declared field names.
    pub fn fields(&self) -> &[&'static str] {
        self.slot.data().names()
    }

    /// The id of the parent, whether or not it is still open.
    pub fn parent_id(&self) -> Option<Id> {
        self.slot.data().parent
    }

    /// The nearest open ancestor this layer saw.
    pub fn parent(&self) -> Option<SpanRef<'a>> {
        let ctx = self.registry.context(self.filter);
        let mut next = self.slot.data().parent;
        // Bounded: a parent id may come from elsewhere and form a cycle.
        for _ in 0..4096 {
            let span = ctx.looked_up(&next?)?;
            if !span.ours() {
                return None;
            }
            if span.visible() {
                return Some(span);
            }
            next = span.slot.data().parent;
        }
        None
    }

    /// This span, then its open ancestors up to the root.
    pub fn scope(&self) -> Scope<'a> {
        let first = if self.counted {
            self.registry.context(self.filter).looked_up(&self.id)
        } else {
            // Held by the caller for at least as long as `self` lives.
            Some(SpanRef {
                index: self.index,
                slot: self.slot,
                id: self.id,
                registry: self.registry,
                filter: self.filter,
                counted: false,
            })
        };
        Scope { next: first, steps: 0 }
    }

    /// The values layers keep with this span.
    pub fn extensions(&self) -> Extensions<'_> {
        self.slot.extensions.read()
    }

    /// The values layers keep with this span, to change.
    pub fn extensions_mut(&self) -> ExtensionsMut<'_> {
        // Written once per span: a store only when it changes.
        if !self.slot.has_extensions.load(Ordering::Relaxed) {
            self.slot.has_extensions.store(true, Ordering::Release);
        }
        self.slot.extensions.write()
    }
}

/// A span and its ancestors, innermost first; made by [`SpanRef::scope`].
pub struct Scope<'a> {
    next: Option<SpanRef<'a>>,
    steps: usize,
}

impl<'a> Iterator for Scope<'a> {
    type Item = SpanRef<'a>;

    fn next(&mut self) -> Option<SpanRef<'a>> {
        let span = self.next.take()?;
        self.steps += 1;
        if self.steps < 4096 {
            self.next = span.parent();
        }
        Some(span)
    }
}

/// Looks up the span `id` in the current subscriber, when it is a
/// registry (also behind an `Arc` or a `Box`); `None` otherwise, or when
/// the span is closed.
pub fn with_span<R>(id: &Id, f: impl FnOnce(SpanRef<'_>) -> R) -> Option<R> {
    dispatch::get_current(|dispatch| dispatch.registry().and_then(|registry| registry.span(id)).map(f))
        .flatten()
}
