//! The interface between instrumented code and whatever observes it.

use crate::event::Event;
use crate::field::FieldSet;
use crate::level::Level;
use crate::span::{Attributes, Id};

/// Receives the spans and events of instrumented code.
///
/// The runtime keeps the per-thread stack of entered spans and resolves
/// parents itself; a subscriber only filters, names spans and records.
/// Callbacks may run on any thread and may be called concurrently.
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

    /// Values were recorded for declared fields of an open span.
    fn record(&self, span: Id, fields: &FieldSet<'_>);

    /// `span` was caused by `cause`.
    fn follows_from(&self, span: Id, cause: Id);

    /// An event happened.
    fn event(&self, event: &Event<'_>);

    /// The current thread entered `span`.
    fn enter(&self, span: Id);

    /// The current thread exited `span`.
    fn exit(&self, span: Id);

    /// The last handle of `span` was dropped.
    fn close(&self, span: Id);
}
