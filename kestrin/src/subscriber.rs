//! The interface between instrumented code and whatever observes it.

use crate::callsite::{Interest, Metadata};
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

    /// Whether what `meta` describes is recorded: the question the macros
    /// ask, with the name, location and field names of the call site. By
    /// default, [`enabled`](Subscriber::enabled) with its level and target.
    fn enabled_for(&self, meta: &Metadata<'_>) -> bool {
        self.enabled(meta.level(), meta.target())
    }

    /// Asked once per call site when this subscriber is the global default:
    /// whether it always, never or only sometimes records it. `Always` and
    /// `Never` are kept (until
    /// [`rebuild_interest`](crate::callsite::rebuild_interest)) and
    /// `enabled` is not asked again for that call site. The default,
    /// `Sometimes`, asks every time.
    fn register_callsite(&self, _meta: &Metadata<'_>) -> Interest {
        Interest::Sometimes
    }

    /// The registry behind this subscriber, when it is one.
    #[doc(hidden)]
    fn __registry(&self) -> Option<&crate::registry::Registry> {
        None
    }

    /// The registry behind this subscriber when every span callback
    /// (`new_span`, `record`, `follows_from`, `enter`, `exit`, `close`) only
    /// forwards to it: the runtime then calls it directly for its own spans.
    #[doc(hidden)]
    fn __direct(&self) -> Option<&crate::registry::Registry> {
        None
    }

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

macro_rules! forward_subscriber {
    ($($wrapper:ident)::+) => {
        impl<S: Subscriber + ?Sized> Subscriber for $($wrapper)::+<S> {
            fn enabled(&self, level: Level, target: &str) -> bool {
                (**self).enabled(level, target)
            }
            fn enabled_for(&self, meta: &Metadata<'_>) -> bool {
                (**self).enabled_for(meta)
            }
            fn register_callsite(&self, meta: &Metadata<'_>) -> Interest {
                (**self).register_callsite(meta)
            }
            fn __registry(&self) -> Option<&crate::registry::Registry> {
                (**self).__registry()
            }
            fn __direct(&self) -> Option<&crate::registry::Registry> {
                (**self).__direct()
            }
            fn max_level_hint(&self) -> Level {
                (**self).max_level_hint()
            }
            fn new_span(&self, span: &Attributes<'_>) -> Id {
                (**self).new_span(span)
            }
            fn record(&self, span: Id, fields: &FieldSet<'_>) {
                (**self).record(span, fields)
            }
            fn follows_from(&self, span: Id, cause: Id) {
                (**self).follows_from(span, cause)
            }
            fn event(&self, event: &Event<'_>) {
                (**self).event(event)
            }
            fn enter(&self, span: Id) {
                (**self).enter(span)
            }
            fn exit(&self, span: Id) {
                (**self).exit(span)
            }
            fn close(&self, span: Id) {
                (**self).close(span)
            }
        }
    };
}

// A shared or boxed subscriber is a subscriber.
forward_subscriber!(std::sync::Arc);
forward_subscriber!(Box);
