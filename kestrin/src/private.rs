//! Helpers that the macros expand to; not part of the public API.

use crate::field::{FieldSet, Value};
use crate::level::Level;
pub use crate::span::Parent;

/// Views a borrowed field value as a trait object; naming the trait here
/// gives a clear error for a type that cannot be recorded.
#[inline]
pub fn value<T: Value>(value: &T) -> &dyn Value {
    value
}

/// A field name without the `r#` of a raw identifier.
#[inline]
pub fn unraw(name: &'static str) -> &'static str {
    name.strip_prefix("r#").unwrap_or(name)
}

/// The parent given as `parent: P`.
#[inline]
pub fn explicit_parent(parent: impl Into<Option<crate::Id>>) -> Parent {
    Parent::Explicit(parent.into())
}

/// Emits one event; the level check has already passed.
pub fn event(
    level: Level,
    target: &'static str,
    parent: Parent,
    fields: &[(&'static str, &dyn Value)],
) {
    crate::event::emit(level, target, parent, FieldSet::new(fields));
}
