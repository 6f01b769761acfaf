//! Events: single moments recorded with their fields.

use std::panic::Location;

use crate::callsite::{Kind, Metadata};
use crate::dispatch::{self, Busy};
use crate::field::FieldSet;
use crate::level::Level;
use crate::span::{Id, Parent};

/// One event as a subscriber receives it.
#[derive(Debug)]
pub struct Event<'a> {
    metadata: Metadata<'a>,
    parent: Option<Id>,
    fields: FieldSet<'a>,
}

impl<'a> Event<'a> {
    /// An event of `metadata` in `parent` with these fields: for a bridge
    /// from another logging system, or a subscriber that hands events on.
    pub fn new(metadata: Metadata<'a>, parent: Option<Id>, fields: FieldSet<'a>) -> Self {
        Event {
            metadata,
            parent,
            fields,
        }
    }

    /// The event's metadata: level, target, location.
    pub fn metadata(&self) -> &Metadata<'a> {
        &self.metadata
    }

    /// The event's level.
    pub fn level(&self) -> Level {
        self.metadata.level()
    }

    /// The event's target, by default the module path of the call site.
    pub fn target(&self) -> &'a str {
        self.metadata.target()
    }

    /// The span the event happened in: the explicit `parent:`, or else the
    /// span current when it was emitted.
    pub fn parent(&self) -> Option<Id> {
        self.parent
    }

    /// The event's fields, in the order written; the message is the field
    /// `message`.
    pub fn fields(&self) -> &FieldSet<'a> {
        &self.fields
    }
}

/// Where an event is emitted, as the macros give it.
pub(crate) struct EventSite {
    pub level: Level,
    pub target: &'static str,
    pub module_path: Option<&'static str>,
    pub location: &'static Location<'static>,
}

/// Emits an event to the current subscriber; the level check has passed.
pub(crate) fn emit(site: &EventSite, parent: Parent, fields: FieldSet<'_>) {
    dispatch::with_current(|current| {
        let Some(current) = current else {
            // With the `log` bridge, to the `log` backend instead.
            #[cfg(feature = "log")]
            crate::log_bridge::forward(
                site.level,
                site.target,
                site.module_path,
                site.location.file(),
                site.location.line(),
                &fields,
            );
            return;
        };
        // Bounded nesting, as for spans.
        let Some(_busy) = Busy::enter() else {
            return;
        };
        let dispatch = current.dispatch();
        let parent = parent.resolve(dispatch);
        let mut names = [""; 16];
        let mut count = 0;
        for (slot, name) in names.iter_mut().zip(fields.names()) {
            *slot = name;
            count += 1;
        }
        let metadata = Metadata::new(
            "event",
            site.target,
            site.level,
            site.module_path.or(Some(site.target)),
            Some(site.location.file()),
            Some(site.location.line()),
            &names[..count],
            Kind::Event,
        );
        let event = Event {
            metadata,
            parent,
            fields,
        };
        crate::span::caught_while_unwinding(|| dispatch.subscriber().event(&event));
    });
}

/// Dispatches an event made elsewhere (a bridge) to the current
/// subscriber, if it records it.
pub fn dispatch_event(event: &Event<'_>) {
    if !dispatch::enabled_meta(event.metadata()) {
        return;
    }
    dispatch::with_current(|current| {
        if let Some(current) = current {
            if let Some(_busy) = Busy::enter() {
                crate::span::caught_while_unwinding(|| current.dispatch().subscriber().event(event));
            }
        }
    });
}
