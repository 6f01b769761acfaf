//! Helpers that the macros and `#[instrument]` expand to; not part of the
//! public API.

use std::fmt;

use crate::field::{FieldSet, Value};
use crate::level::Level;
pub use crate::span::{EnteredSpan, Parent};
use crate::Span;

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

/// The span of an instrumented function: `new` runs only when the level is
/// enabled. `new` is a closure so that the field values and their array
/// live in its frame, not in the instrumented function's.
/// `meta` is `&(level, target)`, a constant that costs the caller no stack.
#[inline]
pub fn span<F: FnOnce(Level, &'static str) -> Span>(
    meta: &(Level, &'static str),
    new: F,
) -> Span {
    let (level, target) = *meta;
    if crate::dispatch::enabled(level, target) {
        new(level, target)
    } else {
        Span::none()
    }
}

/// [`span`], entered at once: the span of a synchronous instrumented body,
/// as the one local of the caller's frame.
#[inline]
pub fn entered<F: FnOnce(Level, &'static str) -> Span>(
    meta: &(Level, &'static str),
    new: F,
) -> crate::span::EnteredSpan {
    span(meta, new).__entered()
}

/// Runs the body of an instrumented function that may `return` early, so
/// that its value still reaches the result events. Taking `FnOnce` lets
/// the body move captures and return borrows of them.
#[inline(always)]
pub fn call<R, F: FnOnce() -> R>(body: F) -> R {
    body()
}

/// Never called: the `if false { return ... }` that types the output of an
/// instrumented async body.
pub fn unreachable<T>() -> T {
    unreachable!("the type guard of an instrumented body is never run")
}

/// The `ret` or `err` event of an instrumented function, through `Debug`:
/// `name = ?value`.
#[inline]
pub fn event_debug<T: fmt::Debug + ?Sized>(
    level: Level,
    target: &'static str,
    name: &'static str,
    value: &T,
) {
    if crate::dispatch::enabled(level, target) {
        event(level, target, Parent::Current, &[(name, &crate::field::debug(value))]);
    }
}

/// The same through `Display`: `name = %value`.
#[inline]
pub fn event_display<T: fmt::Display + ?Sized>(
    level: Level,
    target: &'static str,
    name: &'static str,
    value: &T,
) {
    if crate::dispatch::enabled(level, target) {
        event(level, target, Parent::Current, &[(name, &crate::field::display(value))]);
    }
}

/// A parameter whose type is named like one the runtime records natively
/// (`u8`, `&str`, `String`, `Wrapping<T>`, ...): the name may be a type of
/// the user's. `(&Native(&a)).__kestrin_field()` picks [`NativeField`]
/// when the type records natively and [`DebugField`] otherwise, since
/// method lookup tries the receiver `&Native` before `&&Native`.
pub struct Native<'a, T>(pub &'a T);

/// The native reading of a [`Native`] parameter.
pub trait NativeField<'a> {
    /// The value as recorded.
    fn __kestrin_field(&self) -> &'a dyn Value;
}

impl<'a, T: Value> NativeField<'a> for Native<'a, T> {
    #[inline]
    fn __kestrin_field(&self) -> &'a dyn Value {
        self.0
    }
}

/// The `Debug` reading of a [`Native`] parameter whose type does not
/// record natively.
pub trait DebugField<'a> {
    /// The value as recorded.
    fn __kestrin_field(&self) -> crate::field::DebugValue<&'a dyn fmt::Debug>;
}

impl<'a, T: fmt::Debug> DebugField<'a> for &Native<'a, T> {
    #[inline]
    fn __kestrin_field(&self) -> crate::field::DebugValue<&'a dyn fmt::Debug> {
        crate::field::debug(self.0)
    }
}
