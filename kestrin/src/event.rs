//! Events: single moments recorded with their fields.

use crate::dispatch;
use crate::field::FieldSet;
use crate::level::Level;
use crate::span::{Id, Parent};

/// One event as a subscriber receives it.
#[derive(Debug)]
pub struct Event<'a> {
    level: Level,
    target: &'static str,
    parent: Option<Id>,
    fields: FieldSet<'a>,
}

impl<'a> Event<'a> {
    /// The event's level.
    pub fn level(&self) -> Level {
        self.level
    }

    /// The event's target, by default the module path of the call site.
    pub fn target(&self) -> &'static str {
        self.target
    }

    /// The span the event happened in: the explicit `parent:`, or else the
    /// span current when it was emitted.
    pub fn parent(&self) -> Option<Id> {
        self.parent
    }

    /// The event's fields, in the order written.
    pub fn fields(&self) -> &FieldSet<'a> {
        &self.fields
    }
}

/// Emits an event to the current subscriber. Called by `event!` after the
/// level check.
pub(crate) fn emit(level: Level, target: &'static str, parent: Parent, fields: FieldSet<'_>) {
    let Some(dispatch) = dispatch::current() else {
        return;
    };
    let parent = parent.resolve(&dispatch);
    dispatch.subscriber().event(&Event {
        level,
        target,
        parent,
        fields,
    });
}
