//! The interface between instrumented code and whatever observes it.

use crate::event::Event;
use crate::field::FieldSet;
use crate::level::Level;
use crate::span::{Attributes, Id};

/// Receives the spans and events of instrumented code.
///
/// The runtime keeps the per-thread stack of entered spans and resolves
/// parents itself; a subscriber only filters, names spans and records.
/// Callbacks may run on any thread and may be called concurrently, and a
/// callback may be called again from inside itself (a field value whose
/// `Debug` logs): never format values while holding a lock that a
/// callback takes.
///
/// Three methods are required: [`enabled`](Subscriber::enabled),
/// [`new_span`](Subscriber::new_span) and [`event`](Subscriber::event).
/// The others do nothing by default.
///
/// ```
/// use std::sync::atomic::{AtomicU64, Ordering};
/// use kestrin::{Attributes, Event, Id, Level, Subscriber};
///
/// #[derive(Default)]
/// struct CountSpans(AtomicU64);
///
/// impl Subscriber for CountSpans {
///     fn enabled(&self, _level: Level, _target: &str) -> bool {
///         true
///     }
///     fn new_span(&self, _span: &Attributes<'_>) -> Id {
///         Id::from_u64(self.0.fetch_add(1, Ordering::Relaxed) + 1)
///     }
///     fn event(&self, _event: &Event<'_>) {}
/// }
/// ```
pub trait Subscriber: Send + Sync + 'static {
    /// Whether spans and events at `level` from `target` are recorded. When
    /// this answers false, no field value is evaluated.
    fn enabled(&self, level: Level, target: &str) -> bool;

    /// The most verbose level that [`enabled`](Subscriber::enabled) may ever
    /// answer true for. Asked once each time the subscriber is installed;
    /// levels above it are then rejected without asking `enabled`. The
    /// default, `TRACE`, gives no hint.
    fn max_level_hint(&self) -> Level {
        Level::TRACE
    }

    /// A span was created; returns its id, unique among the spans of this
    /// subscriber that are still open.
    fn new_span(&self, span: &Attributes<'_>) -> Id;

    /// Values were recorded for declared fields of an open span. Does
    /// nothing by default.
    fn record(&self, _span: Id, _fields: &FieldSet<'_>) {}

    /// `span` was caused by `cause`. Does nothing by default.
    fn follows_from(&self, _span: Id, _cause: Id) {}

    /// An event happened.
    fn event(&self, event: &Event<'_>);

    /// The current thread entered `span`. Does nothing by default.
    fn enter(&self, _span: Id) {}

    /// The current thread exited `span`. Does nothing by default.
    fn exit(&self, _span: Id) {}

    /// The last handle of `span` was dropped. Does nothing by default.
    fn close(&self, _span: Id) {}
}
