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

/// What an instrumented function's span is made of but its fields:
/// level, target, name and parent.
#[derive(Clone, Copy)]
pub struct NewSpan {
    level: Level,
    target: &'static str,
    name: &'static str,
    parent: Parent,
}

impl NewSpan {
    /// The explicit parent of `parent = ..`.
    #[inline]
    pub fn parent(self, parent: impl Into<Option<crate::Id>>) -> NewSpan {
        NewSpan {
            parent: explicit_parent(parent),
            ..self
        }
    }

    /// The span, with its fields.
    #[inline]
    pub fn build(self, fields: &[(&'static str, &dyn Value)]) -> Span {
        Span::__new(self.level, self.target, self.name, self.parent, fields)
    }
}

/// The span of an instrumented function. `meta` is `&(level, target,
/// name)`, a constant that costs the caller no stack; `new` runs only when
/// the level is enabled, and is a closure so that the field values and
/// their array live in its frame, not in the instrumented function's.
#[inline]
pub fn span<F: FnOnce(NewSpan) -> Span>(
    meta: &(Level, &'static str, &'static str),
    new: F,
) -> Span {
    let (level, target, name) = *meta;
    if crate::dispatch::enabled(level, target) {
        new(NewSpan {
            level,
            target,
            name,
            parent: Parent::Current,
        })
    } else {
        Span::none()
    }
}

/// [`span`], entered at once: the span of a synchronous instrumented body,
/// as the one local of the caller's frame.
#[inline]
pub fn entered<F: FnOnce(NewSpan) -> Span>(
    meta: &(Level, &'static str, &'static str),
    new: F,
) -> EnteredSpan {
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

/// A value recorded through its `Debug` formatting, seen in place: `&T` as
/// `&DebugRef<T>` needs no wrapper value of the caller's.
#[repr(transparent)]
pub struct DebugRef<T>(T);

impl<T: fmt::Debug> Value for DebugRef<T> {
    fn value_ref(&self) -> Option<crate::field::ValueRef<'_>> {
        Some(crate::field::ValueRef::Debug(&self.0))
    }
}

impl<T> DebugRef<T> {
    #[inline]
    fn from_ref(value: &T) -> &DebugRef<T> {
        // SAFETY: `DebugRef<T>` is a transparent wrapper of `T`, so both
        // have one layout, and the borrow keeps its lifetime.
        unsafe { &*(value as *const T as *const DebugRef<T>) }
    }
}

/// A parameter recorded through `Debug`.
#[diagnostic::on_unimplemented(
    message = "this parameter cannot be recorded: `{Self}` does not implement `Debug`",
    label = "recorded as a field of the function's span",
    note = "leave it out of the span with `skip(..)` naming it, or record something else with `fields(..)`"
)]
pub trait RecordDebug: fmt::Debug {}
impl<T: fmt::Debug> RecordDebug for T {}

/// A parameter recorded through `Debug`: `("a", debug(&a))`.
#[inline]
pub fn debug<T: RecordDebug>(value: &T) -> &dyn Value {
    DebugRef::from_ref(value)
}

/// A parameter whose type is named like one the runtime records natively
/// (`u8`, `&str`, `String`, `Wrapping<T>`, ...): the name may be a type of
/// the user's. `Native(&a).__kestrin_field()` finds the inherent method of
/// `Native` when the type records natively, and otherwise, through `Deref`,
/// the one of [`ViaDebug`], which records it through `Debug`.
#[repr(transparent)]
pub struct Native<'a, T>(pub &'a T);

impl<'a, T: Value> Native<'a, T> {
    /// The value as recorded natively.
    #[inline]
    pub fn __kestrin_field(&self) -> &'a dyn Value {
        self.0
    }
}

/// The `Debug` reading of a [`Native`] parameter.
#[repr(transparent)]
pub struct ViaDebug<'a, T>(&'a T);

impl<'a, T: RecordDebug> ViaDebug<'a, T> {
    /// The value as recorded through `Debug`.
    #[inline]
    pub fn __kestrin_field(&self) -> &'a dyn Value {
        DebugRef::from_ref(self.0)
    }
}

impl<'a, T> std::ops::Deref for Native<'a, T> {
    type Target = ViaDebug<'a, T>;
    #[inline]
    fn deref(&self) -> &ViaDebug<'a, T> {
        // SAFETY: both are transparent wrappers of `&'a T`.
        unsafe { &*(self as *const Native<'a, T> as *const ViaDebug<'a, T>) }
    }
}

/// The value of `ret`, through `Debug`.
#[diagnostic::on_unimplemented(
    message = "the returned value cannot be recorded: `{Self}` does not implement `Debug`",
    label = "`ret` records the returned value through `Debug`",
    note = "use `ret(Display)` for a type that implements `Display`, or leave out `ret`"
)]
pub trait ReturnDebug: fmt::Debug {}
impl<T: fmt::Debug + ?Sized> ReturnDebug for T {}

/// The value of `ret(Display)`.
#[diagnostic::on_unimplemented(
    message = "the returned value cannot be recorded: `{Self}` does not implement `Display`",
    label = "`ret(Display)` records the returned value through `Display`",
    note = "use `ret` to record it through `Debug`"
)]
pub trait ReturnDisplay: fmt::Display {}
impl<T: fmt::Display + ?Sized> ReturnDisplay for T {}

/// The error of `err`, through `Display`.
#[diagnostic::on_unimplemented(
    message = "the error cannot be recorded: `{Self}` does not implement `Display`",
    label = "`err` records the error through `Display`",
    note = "use `err(Debug)` for a type that implements `Debug`"
)]
pub trait ErrorDisplay: fmt::Display {}
impl<T: fmt::Display + ?Sized> ErrorDisplay for T {}

/// The error of `err(Debug)`.
#[diagnostic::on_unimplemented(
    message = "the error cannot be recorded: `{Self}` does not implement `Debug`",
    label = "`err(Debug)` records the error through `Debug`",
    note = "use `err` to record it through `Display`"
)]
pub trait ErrorDebug: fmt::Debug {}
impl<T: fmt::Debug + ?Sized> ErrorDebug for T {}

/// One result event: `name = ?value` or `name = %value`. The helpers below
/// take the value as a 1-tuple, whose parentheses the expansion places at
/// `ret` or `err`, where the compiler then reports a type they cannot
/// record.
#[inline]
fn result_event(level: Level, target: &'static str, name: &'static str, value: &dyn Value) {
    if crate::dispatch::enabled(level, target) {
        event(level, target, Parent::Current, &[(name, value)]);
    }
}

/// The `ret` event: `return = ?x`.
#[inline]
pub fn ret_debug<T: ReturnDebug + ?Sized>(level: Level, target: &'static str, value: (&T,)) {
    result_event(level, target, "return", &crate::field::debug(value.0));
}

/// The `ret(Display)` event: `return = %x`.
#[inline]
pub fn ret_display<T: ReturnDisplay + ?Sized>(level: Level, target: &'static str, value: (&T,)) {
    result_event(level, target, "return", &crate::field::display(value.0));
}

/// The `err` event: `error = %e`.
#[inline]
pub fn err_display<T: ErrorDisplay + ?Sized>(level: Level, target: &'static str, value: (&T,)) {
    result_event(level, target, "error", &crate::field::display(value.0));
}

/// The `err(Debug)` event: `error = ?e`.
#[inline]
pub fn err_debug<T: ErrorDebug + ?Sized>(level: Level, target: &'static str, value: (&T,)) {
    result_event(level, target, "error", &crate::field::debug(value.0));
}
