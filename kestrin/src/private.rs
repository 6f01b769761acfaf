//! Helpers that the macros and `#[instrument]` expand to; not part of the
//! public API.

use std::fmt;
use std::panic::Location;

use crate::callsite::{Kind, Metadata};
use crate::event::EventSite;
use crate::field::{FieldSet, Value};
use crate::level::Level;
use crate::span::Site;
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
#[track_caller]
pub fn event(
    level: Level,
    target: &'static str,
    parent: Parent,
    fields: &[(&'static str, &dyn Value)],
) {
    let site = EventSite {
        level,
        target,
        module_path: None,
        location: Location::caller(),
    };
    crate::event::emit(&site, parent, FieldSet::new(fields));
}

/// Emits one event of `event!`, which knows its module; the level check
/// has already passed.
#[track_caller]
pub fn event_in(
    level: Level,
    target: &'static str,
    module_path: &'static str,
    parent: Parent,
    fields: &[(&'static str, &dyn Value)],
) {
    let site = EventSite {
        level,
        target,
        module_path: Some(module_path),
        location: Location::caller(),
    };
    crate::event::emit(&site, parent, FieldSet::new(fields));
}

/// Whether an event of `event!` at `level` for `target` is enabled.
#[inline]
pub fn event_enabled(level: Level, target: &'static str) -> bool {
    crate::dispatch::passes_hint(level) && crate::dispatch::ask_event(level, target)
}

/// Whether anything at `level` for the constant `target` is enabled
/// (`level_enabled!`, the result events).
#[inline]
pub fn hint_enabled(level: Level, target: &'static str) -> bool {
    crate::dispatch::passes_hint(level) && crate::dispatch::ask_hint(level, target)
}

/// Whether a span of `span!` is enabled.
#[inline]
pub fn span_enabled(level: Level, target: &'static str, name: &'static str) -> bool {
    crate::dispatch::passes_hint(level) && crate::dispatch::ask_span(level, target, name)
}

/// The span of `span!`, whose level check has passed.
#[track_caller]
#[inline]
pub fn span_in(
    level: Level,
    target: &'static str,
    name: &'static str,
    module_path: &'static str,
    parent: Parent,
    fields: &[(&'static str, &dyn Value)],
) -> Span {
    Span::make(&Site {
        meta: Site::meta_at(level, target, name, Some(module_path), Location::caller()),
        parent,
        fields,
    })
}

/// What an instrumented function's span is made of but its fields:
/// its metadata (from the function's call site) and parent.
#[derive(Clone, Copy)]
pub struct NewSpan {
    meta: Metadata<'static>,
    parent: Parent,
}

impl NewSpan {
    /// The span of `meta`, `&(level, target, name)`, under the current span.
    #[inline]
    #[track_caller]
    fn of(meta: &(Level, &'static str, &'static str)) -> NewSpan {
        let (level, target, name) = *meta;
        NewSpan {
            meta: Site::meta_at(level, target, name, None, Location::caller()),
            parent: Parent::Current,
        }
    }

    /// The span of a call site, under the current span.
    #[inline]
    fn at(callsite: &'static Callsite) -> NewSpan {
        NewSpan {
            meta: *callsite.metadata(),
            parent: Parent::Current,
        }
    }

    fn site<'a>(self, fields: &'a [(&'static str, &'a dyn Value)]) -> Site<'a> {
        Site {
            meta: self.meta,
            parent: self.parent,
            fields,
        }
    }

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
        Span::make(&self.site(fields))
    }

    /// The span, with its fields under the expansion's constant names.
    #[inline]
    pub fn build_named(self, names: &'static [&'static str], fields: &[(&'static str, &dyn Value)]) -> Span {
        let meta = self.meta;
        let meta = Metadata::new(
            meta.name(),
            meta.target(),
            meta.level(),
            meta.module_path(),
            meta.file(),
            meta.line(),
            names,
            Kind::Span,
        );
        Span::make(&Site {
            meta,
            parent: self.parent,
            fields,
        })
    }
}

/// The span of an instrumented function. `meta` is `&(level, target,
/// name)`, a constant that costs the caller no stack; `new` runs only when
/// the level is enabled, and is a closure so that the field values and
/// their array live in its frame, not in the instrumented function's.
#[inline]
#[track_caller]
pub fn span<F: FnOnce(NewSpan) -> Span>(
    meta: &(Level, &'static str, &'static str),
    new: F,
) -> Span {
    if enabled(meta) {
        new(NewSpan::of(meta))
    } else {
        Span::none()
    }
}

/// [`span`], entered at once: the span of a synchronous instrumented body,
/// as the one local of the caller's frame.
#[inline]
#[track_caller]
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

/// What `err` needs of a function's result.
#[diagnostic::on_unimplemented(
    message = "`err` needs a function that returns `Result`: this one returns `{Self}`",
    label = "`err` records the error of a returned `Result`",
    note = "leave out `err`, or return a `Result`"
)]
pub trait ReturnsResult {
    /// The value inside `Ok`.
    type Ok;
    /// The error inside `Err`.
    type Err;
    /// The result by reference.
    fn __kestrin_result_ref(&self) -> Result<&Self::Ok, &Self::Err>;
}

impl<T, E> ReturnsResult for Result<T, E> {
    type Ok = T;
    type Err = E;
    #[inline(always)]
    fn __kestrin_result_ref(&self) -> Result<&T, &E> {
        self.as_ref()
    }
}

/// The result of a function with `err`, by reference. The 1-tuple's
/// parentheses stand at `err`, where a result that is no `Result` is then
/// reported.
#[inline(always)]
pub fn result_ref<R: ReturnsResult>(result: (&R,)) -> Result<&R::Ok, &R::Err> {
    result.0.__kestrin_result_ref()
}

/// A parameter recorded through `Debug`: a thin value of the caller's,
/// the same type whatever the parameter's, so that the bound is checked
/// once, where it is made.
#[derive(Clone, Copy)]
pub struct Debugged<'a>(&'a dyn fmt::Debug);

impl Value for Debugged<'_> {
    #[inline]
    fn value_ref(&self) -> Option<crate::field::ValueRef<'_>> {
        Some(crate::field::ValueRef::Debug(self.0))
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
pub fn debug<T: RecordDebug>(value: &T) -> Debugged<'_> {
    Debugged(value)
}

/// A parameter whose type is named like one the runtime records natively
/// (`u8`, `&str`, `String`, `Wrapping<T>`, ...): the name may be a type of
/// the user's. `Native(&a).__kestrin_field()` finds the inherent method of
/// `Native` when the type records natively, and otherwise, through `Deref`,
/// the one of [`ViaDebug`], which records it through `Debug`.
#[repr(transparent)]
pub struct Native<'a, T>(pub &'a T);

/// A parameter recorded natively, as a thin value of the caller's.
#[repr(transparent)]
pub struct NativeField<'a, T>(&'a T);

impl<T: Value> Value for NativeField<'_, T> {
    #[inline]
    fn value_ref(&self) -> Option<crate::field::ValueRef<'_>> {
        self.0.value_ref()
    }
}

impl<'a, T: Value> Native<'a, T> {
    /// The value as recorded natively. By value: a debug build then keeps
    /// the wrapper in a register, not in the caller's frame.
    #[inline]
    pub fn __kestrin_field(self) -> NativeField<'a, T> {
        NativeField(self.0)
    }
}

/// The `Debug` reading of a [`Native`] parameter.
#[repr(transparent)]
pub struct ViaDebug<'a, T>(&'a T);

impl<'a, T: RecordDebug> ViaDebug<'a, T> {
    /// The value as recorded through `Debug`.
    #[inline]
    pub fn __kestrin_field(&self) -> Debugged<'a> {
        Debugged(self.0)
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

/// The fields of an instrumented function's span whose values cost nothing
/// to take (the parameters, constants): a tuple of values, one per name.
/// Passed by value to [`span_with`] and [`entered_with`], which build the
/// field array in their own frame, only when the level is enabled.
pub trait Fields<const N: usize> {
    /// The span, with these fields under `names`.
    fn __build(&self, new: NewSpan, names: &'static [&'static str; N]) -> Span;

    /// Runs `f` on these fields under `names`.
    fn __fields<R>(&self, names: &'static [&'static str; N], f: impl FnOnce(&[(&'static str, &dyn Value)]) -> R) -> R;
}

macro_rules! tuple_fields {
    ($n:literal: $($t:ident $i:tt),*) => {
        impl<$($t: Value),*> Fields<$n> for ($($t,)*) {
            #[inline]
            fn __build(&self, new: NewSpan, _names: &'static [&'static str; $n]) -> Span {
                new.build_named(_names, &[$((_names[$i], &self.$i as &dyn Value)),*])
            }

            #[inline]
            fn __fields<R>(&self, _names: &'static [&'static str; $n], f: impl FnOnce(&[(&'static str, &dyn Value)]) -> R) -> R {
                f(&[$((_names[$i], &self.$i as &dyn Value)),*])
            }
        }
    };
}
tuple_fields!(0:);
tuple_fields!(1: A 0);
tuple_fields!(2: A 0, B 1);
tuple_fields!(3: A 0, B 1, C 2);
tuple_fields!(4: A 0, B 1, C 2, D 3);
tuple_fields!(5: A 0, B 1, C 2, D 3, E 4);
tuple_fields!(6: A 0, B 1, C 2, D 3, E 4, F 5);
tuple_fields!(7: A 0, B 1, C 2, D 3, E 4, F 5, G 6);
tuple_fields!(8: A 0, B 1, C 2, D 3, E 4, F 5, G 6, H 7);
tuple_fields!(9: A 0, B 1, C 2, D 3, E 4, F 5, G 6, H 7, I 8);
tuple_fields!(10: A 0, B 1, C 2, D 3, E 4, F 5, G 6, H 7, I 8, J 9);
tuple_fields!(11: A 0, B 1, C 2, D 3, E 4, F 5, G 6, H 7, I 8, J 9, K 10);
tuple_fields!(12: A 0, B 1, C 2, D 3, E 4, F 5, G 6, H 7, I 8, J 9, K 10, L 11);

/// Whether the span of `meta`, `&(level, target, name)`, is enabled: the
/// test the expansion writes before [`span_with`] or [`entered_with`], so
/// that a disabled call makes none of their arguments.
#[inline]
pub fn enabled(meta: &(Level, &'static str, &'static str)) -> bool {
    let (level, target, name) = *meta;
    crate::dispatch::passes_hint(level) && crate::dispatch::ask_span(level, target, name)
}

/// The span of an instrumented function whose fields are all [`Fields`],
/// once [`enabled`] said yes: no closure for the compiler to check. Out of
/// line, so that the field array and the work of making the span take
/// nothing of the caller's frame or registers.
#[inline(never)]
#[track_caller]
pub fn span_with<const N: usize, V: Fields<N>>(
    meta: &(Level, &'static str, &'static str),
    names: &'static [&'static str; N],
    values: V,
) -> Span {
    values.__build(NewSpan::of(meta), names)
}

/// [`span_with`], entered at once.
#[inline]
#[track_caller]
pub fn entered_with<const N: usize, V: Fields<N>>(
    meta: &(Level, &'static str, &'static str),
    names: &'static [&'static str; N],
    values: V,
) -> EnteredSpan {
    span_with(meta, names, values).__entered()
}

// The span of an instrumented function through its call site: a `static`
// [`Callsite`] of the expansion, which holds the span's metadata and the
// global subscriber's cached interest in it.

pub use crate::callsite::Callsite;

/// Whether the span of `callsite` is enabled: the global level hint, then
/// the call site's cached interest. The test the expansion writes before
/// making the span, so that a disabled call evaluates none of its fields.
/// `#[inline]`, not `always`: a debug build, which inlines only the latter,
/// then keeps the test's temporaries out of the caller's frame.
#[inline]
pub fn site_enabled(callsite: &'static Callsite) -> bool {
    crate::dispatch::passes_hint(callsite.metadata().level()) && crate::dispatch::ask_callsite(callsite)
}

/// The span of `callsite` whose fields are all [`Fields`], once
/// [`site_enabled`] said yes; the names are the call site's. Out of
/// line, as [`span_with`].
#[inline(never)]
pub fn site_span<const N: usize, V: Fields<N>>(callsite: &'static Callsite, values: V) -> Span {
    let meta = callsite.metadata();
    match <&'static [&'static str; N]>::try_from(meta.fields()) {
        Ok(names) => values.__fields(names, |fields| crate::span::make_site(meta, fields)),
        // The expansion writes as many names as values.
        Err(_) => Span::none(),
    }
}

/// [`site_span`], entered at once: made and entered in one step. Out of
/// line, as [`span_with`].
#[inline(never)]
pub fn site_entered<const N: usize, V: Fields<N>>(callsite: &'static Callsite, values: V) -> EnteredSpan {
    let meta = callsite.metadata();
    match <&'static [&'static str; N]>::try_from(meta.fields()) {
        Ok(names) => values.__fields(names, |fields| crate::span::make_site_entered(meta, fields)),
        Err(_) => EnteredSpan::none(),
    }
}

/// Whether the span of `callsite` may be enabled: the global level hint,
/// and the call site's cached interest when that says never. The test the
/// expansion writes before [`site_try_entered`] or [`site_try_span`], which
/// ask the rest: cheaper than [`site_enabled`] followed by [`site_entered`]
/// for fields that cost nothing to take. `#[inline]`, as [`site_enabled`].
#[inline]
pub fn site_may_enable(callsite: &'static Callsite) -> bool {
    crate::dispatch::passes_hint(callsite.metadata().level()) && !crate::dispatch::known_never(callsite)
}

/// The span of `callsite` once [`site_may_enable`] said yes: asks the
/// subscriber whether it is enabled, then makes it, with one look-up of
/// the subscriber. Out of line, as [`span_with`].
#[inline(never)]
pub fn site_try_span<const N: usize, V: Fields<N>>(callsite: &'static Callsite, values: V) -> Span {
    match <&'static [&'static str; N]>::try_from(callsite.metadata().fields()) {
        Ok(names) => values.__fields(names, |fields| crate::span::make_site_if(callsite, fields)),
        Err(_) => Span::none(),
    }
}

/// [`site_try_span`], entered at once: asked, made and entered in one step.
#[inline(never)]
pub fn site_try_entered<const N: usize, V: Fields<N>>(callsite: &'static Callsite, values: V) -> EnteredSpan {
    match <&'static [&'static str; N]>::try_from(callsite.metadata().fields()) {
        Ok(names) => values.__fields(names, |fields| crate::span::make_site_entered_if(callsite, fields)),
        Err(_) => EnteredSpan::none(),
    }
}

/// The span of `callsite`: `new` runs only when it is enabled, as in
/// [`span`].
#[inline]
pub fn site_span_with<F: FnOnce(NewSpan) -> Span>(callsite: &'static Callsite, new: F) -> Span {
    if site_enabled(callsite) {
        new(NewSpan::at(callsite))
    } else {
        Span::none()
    }
}

/// [`site_span_with`], entered at once.
#[inline]
pub fn site_entered_with<F: FnOnce(NewSpan) -> Span>(callsite: &'static Callsite, new: F) -> EnteredSpan {
    site_span_with(callsite, new).__entered()
}

/// The span of `callsite` under `parent`, once [`site_enabled`] said
/// yes: for fields whose values are evaluated in the instrumented
/// function's own frame (they may `?`, `return` or `.await`).
#[inline]
pub fn site_new(callsite: &'static Callsite, parent: Parent, fields: &[(&'static str, &dyn Value)]) -> Span {
    NewSpan { parent, ..NewSpan::at(callsite) }.build(fields)
}

/// The guard of a disabled span: what [`entered_with`] stands for when the
/// level is disabled.
#[inline]
pub fn none_entered() -> EnteredSpan {
    Span::none().__entered()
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
#[track_caller]
fn result_event(level: Level, target: &'static str, name: &'static str, value: &dyn Value) {
    if event_enabled(level, target) {
        event(level, target, Parent::Current, &[(name, value)]);
    }
}

/// The `ret` event: `return = ?x`.
#[inline]
#[track_caller]
pub fn ret_debug<T: ReturnDebug + ?Sized>(level: Level, target: &'static str, value: (&T,)) {
    result_event(level, target, "return", &crate::field::debug(value.0));
}

/// The `ret(Display)` event: `return = %x`.
#[inline]
#[track_caller]
pub fn ret_display<T: ReturnDisplay + ?Sized>(level: Level, target: &'static str, value: (&T,)) {
    result_event(level, target, "return", &crate::field::display(value.0));
}

/// The `err` event: `error = %e`.
#[inline]
#[track_caller]
pub fn err_display<T: ErrorDisplay + ?Sized>(level: Level, target: &'static str, value: (&T,)) {
    result_event(level, target, "error", &crate::field::display(value.0));
}

/// The `err(Debug)` event: `error = ?e`.
#[inline]
#[track_caller]
pub fn err_debug<T: ErrorDebug + ?Sized>(level: Level, target: &'static str, value: (&T,)) {
    result_event(level, target, "error", &crate::field::debug(value.0));
}
