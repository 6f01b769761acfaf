//! The fmt subscriber: a registry with the fmt layer behind its filter.

use crate::callsite::{Interest, Metadata};
use crate::event::Event;
use crate::field::FieldSet;
use crate::filter::{EnvFilter, ReloadFilter};
use crate::level::{Level, LevelFilter};
use crate::registry::{Context, Filter, Layer, Registry};
use crate::span::{Attributes, Id};
use crate::subscriber::Subscriber;

use super::builder;
use super::layer::FmtLayer;
use super::writer::IntoLineSink;
use super::SpanEvents;

/// A [`Registry`] with one [`FmtLayer`] behind a filter: what
/// [`init`](super::init) installs and [`Builder::finish`](super::Builder::finish)
/// makes. More layers go on a registry of one's own:
/// `kestrin::registry().with(kestrin::fmt::layer().with_filter(..)).with(..)`.
pub struct FmtSubscriber {
    registry: Registry,
    filter: FmtFilter,
}

/// The filter of a [`FmtSubscriber`]: a level, an [`EnvFilter`] or a
/// [`ReloadFilter`] (converted from any of them).
#[derive(Clone)]
pub struct FmtFilter(FilterKind);

#[derive(Clone)]
enum FilterKind {
    Fixed(EnvFilter),
    Reload(ReloadFilter),
}

impl From<EnvFilter> for FmtFilter {
    fn from(filter: EnvFilter) -> Self {
        FmtFilter(FilterKind::Fixed(filter))
    }
}

impl From<Level> for FmtFilter {
    fn from(level: Level) -> Self {
        FmtFilter(FilterKind::Fixed(EnvFilter::new(level)))
    }
}

impl From<ReloadFilter> for FmtFilter {
    fn from(filter: ReloadFilter) -> Self {
        FmtFilter(FilterKind::Reload(filter))
    }
}

impl Filter for FmtFilter {
    fn enabled(&self, meta: &Metadata<'_>, ctx: &Context<'_>) -> bool {
        match &self.0 {
            FilterKind::Fixed(filter) => Filter::enabled(filter, meta, ctx),
            FilterKind::Reload(filter) => Filter::enabled(filter, meta, ctx),
        }
    }

    fn callsite_interest(&self, meta: &Metadata<'_>) -> Interest {
        match &self.0 {
            FilterKind::Fixed(filter) => filter.callsite_interest(meta),
            FilterKind::Reload(filter) => filter.callsite_interest(meta),
        }
    }

    fn max_level_hint(&self) -> Option<LevelFilter> {
        match &self.0 {
            FilterKind::Fixed(filter) => Filter::max_level_hint(filter),
            FilterKind::Reload(filter) => filter.max_level_hint(),
        }
    }

    fn on_new_span(&self, attrs: &Attributes<'_>, id: &Id, ctx: Context<'_>) {
        match &self.0 {
            FilterKind::Fixed(filter) => Filter::on_new_span(filter, attrs, id, ctx),
            FilterKind::Reload(filter) => Filter::on_new_span(filter, attrs, id, ctx),
        }
    }

    fn on_record(&self, id: &Id, values: &FieldSet<'_>, ctx: Context<'_>) {
        match &self.0 {
            FilterKind::Fixed(filter) => Filter::on_record(filter, id, values, ctx),
            FilterKind::Reload(filter) => Filter::on_record(filter, id, values, ctx),
        }
    }
}

impl FmtSubscriber {
    pub(super) fn from_parts(layer: FmtLayer, filter: FmtFilter) -> Self {
        FmtSubscriber {
            registry: crate::registry().with(layer.with_filter(filter.clone())),
            filter,
        }
    }

    /// A subscriber printing what `filter` (a [`Level`] or an [`EnvFilter`])
    /// enables to `writer`, with the time, without colour and without span
    /// lines; nothing is read from the environment.
    pub fn new<M>(filter: impl Into<FmtFilter>, writer: impl IntoLineSink<M>) -> Self {
        builder()
            .with_writer(writer)
            .with_filter(filter)
            .with_ansi(false)
            .with_span_events(SpanEvents::NONE)
            .finish()
    }

    /// A copy of the filter in use.
    pub fn filter(&self) -> EnvFilter {
        match &self.filter.0 {
            FilterKind::Fixed(filter) => filter.clone(),
            FilterKind::Reload(filter) => filter.current().clone(),
        }
    }

    /// The registry behind this subscriber.
    pub fn registry(&self) -> &Registry {
        &self.registry
    }
}

impl Subscriber for FmtSubscriber {
    fn enabled(&self, level: Level, target: &str) -> bool {
        self.registry.enabled(level, target)
    }
    fn enabled_for(&self, meta: &Metadata<'_>) -> bool {
        self.registry.enabled_for(meta)
    }
    fn register_callsite(&self, meta: &Metadata<'_>) -> Interest {
        self.registry.register_callsite(meta)
    }
    fn __registry(&self) -> Option<&Registry> {
        Some(&self.registry)
    }
    fn __direct(&self) -> Option<&Registry> {
        Some(&self.registry)
    }
    fn max_level_hint(&self) -> Level {
        self.registry.max_level_hint()
    }
    fn new_span(&self, span: &Attributes<'_>) -> Id {
        self.registry.new_span(span)
    }
    fn record(&self, span: Id, fields: &FieldSet<'_>) {
        self.registry.record(span, fields)
    }
    fn follows_from(&self, span: Id, cause: Id) {
        self.registry.follows_from(span, cause)
    }
    fn event(&self, event: &Event<'_>) {
        self.registry.event(event)
    }
    fn enter(&self, span: Id) {
        self.registry.enter(span)
    }
    fn exit(&self, span: Id) {
        self.registry.exit(span)
    }
    fn close(&self, span: Id) {
        self.registry.close(span)
    }
}
