//! Spans: periods of time that instrumented code enters and exits.

use std::cell::RefCell;
use std::fmt;
use std::marker::PhantomData;
use std::num::NonZeroU64;
use std::sync::Arc;

use crate::dispatch::{self, Dispatch};
use crate::field::{FieldSet, Value};
use crate::level::Level;

/// The identity of a span within its subscriber.
#[derive(Clone, Copy, PartialEq, Eq, Hash, PartialOrd, Ord)]
pub struct Id(NonZeroU64);

impl Id {
    /// Makes an id from a non-zero number.
    ///
    /// # Panics
    /// When `number` is zero.
    pub fn from_u64(number: u64) -> Id {
        Id(NonZeroU64::new(number).expect("span ids are non-zero"))
    }

    /// The id's number, as the subscriber assigned it.
    pub fn into_u64(self) -> u64 {
        self.0.get()
    }
}

impl fmt::Debug for Id {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "Id({})", self.0)
    }
}

impl From<&Id> for Option<Id> {
    fn from(id: &Id) -> Self {
        Some(*id)
    }
}

impl From<&Span> for Option<Id> {
    fn from(span: &Span) -> Self {
        span.id()
    }
}

impl From<Span> for Option<Id> {
    fn from(span: Span) -> Self {
        span.id()
    }
}

/// A new span as a subscriber receives it.
#[derive(Debug)]
pub struct Attributes<'a> {
    name: &'static str,
    target: &'static str,
    level: Level,
    parent: Option<Id>,
    fields: FieldSet<'a>,
}

impl<'a> Attributes<'a> {
    /// The span's name.
    pub fn name(&self) -> &'static str {
        self.name
    }

    /// The span's target, by default the module path of the call site.
    pub fn target(&self) -> &'static str {
        self.target
    }

    /// The span's level.
    pub fn level(&self) -> Level {
        self.level
    }

    /// The parent: the explicit `parent:`, or else the span current on the
    /// thread when this one was created; `None` for a root span.
    pub fn parent(&self) -> Option<Id> {
        self.parent
    }

    /// The declared fields with their initial values, in the order written.
    pub fn fields(&self) -> &FieldSet<'a> {
        &self.fields
    }
}

/// Where a new span or an event attaches.
#[doc(hidden)]
#[derive(Debug, Clone, Copy)]
pub enum Parent {
    /// Under the span current on this thread, if any.
    Current,
    /// Under the given span, or at the root for `None`.
    Explicit(Option<Id>),
}

impl Parent {
    pub(crate) fn resolve(self, dispatch: &Dispatch) -> Option<Id> {
        match self {
            Parent::Explicit(id) => id,
            Parent::Current => current_inner(dispatch).map(|inner| inner.id),
        }
    }
}

/// A handle to a span. Clones share the span; it closes when the last
/// handle is dropped. A disabled span records nothing.
#[derive(Clone, Default)]
pub struct Span {
    inner: Option<Arc<Inner>>,
}

struct Inner {
    id: Id,
    dispatch: Dispatch,
    // Only declared fields may be recorded later.
    field_names: Box<[&'static str]>,
}

impl Drop for Inner {
    fn drop(&mut self) {
        self.dispatch.subscriber().close(self.id);
    }
}

thread_local! {
    // Spans entered on this thread, innermost last; each entry keeps its span
    // open until it is exited.
    static ENTERED: RefCell<Vec<Arc<Inner>>> = const { RefCell::new(Vec::new()) };
}

/// The innermost entered span of this thread that belongs to `dispatch`.
fn current_inner(dispatch: &Dispatch) -> Option<Arc<Inner>> {
    ENTERED
        .try_with(|entered| {
            entered
                .borrow()
                .iter()
                .rev()
                .find(|inner| inner.dispatch.same_as(dispatch))
                .cloned()
        })
        .ok()
        .flatten()
}

impl Span {
    /// A disabled span.
    pub fn none() -> Span {
        Span { inner: None }
    }

    /// The innermost span entered on this thread that belongs to the current
    /// subscriber, or a disabled span.
    pub fn current() -> Span {
        let inner = dispatch::current().and_then(|dispatch| current_inner(&dispatch));
        Span { inner }
    }

    /// Creates a span with the current subscriber. Called by `span!` after
    /// the level check.
    #[doc(hidden)]
    pub fn __new(
        level: Level,
        target: &'static str,
        name: &'static str,
        parent: Parent,
        fields: &[(&'static str, &dyn Value)],
    ) -> Span {
        let Some(dispatch) = dispatch::current() else {
            return Span::none();
        };
        let attributes = Attributes {
            name,
            target,
            level,
            parent: parent.resolve(&dispatch),
            fields: FieldSet::new(fields),
        };
        let id = dispatch.subscriber().new_span(&attributes);
        let field_names = fields.iter().map(|&(name, _)| name).collect();
        Span {
            inner: Some(Arc::new(Inner {
                id,
                dispatch,
                field_names,
            })),
        }
    }

    /// True when the span records nothing.
    pub fn is_disabled(&self) -> bool {
        self.inner.is_none()
    }

    /// The span's id; `None` when disabled.
    pub fn id(&self) -> Option<Id> {
        self.inner.as_ref().map(|inner| inner.id)
    }

    /// Enters the span on this thread until the returned guard is dropped.
    /// Entering a disabled span leaves the current span unchanged.
    ///
    /// When the subscriber's `enter` panics, the span is not entered (and
    /// `exit` is not called for it); when its `exit` panics, the span is
    /// exited all the same.
    pub fn enter(&self) -> Entered<'_> {
        if let Some(inner) = &self.inner {
            // Pushed before telling the subscriber, so that it sees the span
            // as current; taken off again if `enter` panics.
            let _ = ENTERED.try_with(|entered| entered.borrow_mut().push(inner.clone()));
            let pop = Pop(inner);
            inner.dispatch.subscriber().enter(inner.id);
            std::mem::forget(pop);
        }
        Entered {
            span: self,
            not_send: PhantomData,
        }
    }

    /// Enters the span with no guard, for an entry that outlives any borrow
    /// of this handle; [`exit_detached`](Span::exit_detached) on a handle of
    /// the same span ends it.
    #[inline]
    pub(crate) fn enter_detached(&self) {
        std::mem::forget(self.enter());
    }

    /// Ends an entry made by [`enter_detached`](Span::enter_detached), as
    /// dropping its guard would have.
    #[inline]
    pub(crate) fn exit_detached(&self) {
        drop(Entered {
            span: self,
            not_send: PhantomData,
        });
    }

    /// Enters the span until the returned guard, which owns it, is dropped:
    /// one local for `#[instrument]` to keep in the caller's frame.
    #[doc(hidden)]
    #[inline]
    pub fn __entered(self) -> EnteredSpan {
        // The exit belongs to the owned guard. Inlined, so that a disabled
        // span costs the caller a test, not a call.
        if self.inner.is_some() {
            self.enter_detached();
        }
        EnteredSpan {
            span: self,
            not_send: PhantomData,
        }
    }

    /// Runs `f` inside the span.
    pub fn in_scope<R>(&self, f: impl FnOnce() -> R) -> R {
        let _entered = self.enter();
        f()
    }

    /// Records that this span was caused by `cause` (a span, an id or
    /// `None`). Does nothing when either side is disabled.
    pub fn follows_from(&self, cause: impl Into<Option<Id>>) -> &Self {
        if let (Some(inner), Some(cause)) = (&self.inner, cause.into()) {
            inner.dispatch.subscriber().follows_from(inner.id, cause);
        }
        self
    }

    /// Records `value` for the declared field `name`. A name the span did
    /// not declare is ignored.
    pub fn record<V: Value>(&self, name: &str, value: V) -> &Self {
        if let Some(inner) = &self.inner {
            if let Some(&declared) = inner.field_names.iter().find(|&&known| known == name) {
                let entries: [(&'static str, &dyn Value); 1] = [(declared, &value)];
                inner
                    .dispatch
                    .subscriber()
                    .record(inner.id, &FieldSet::new(&entries));
            }
        }
        self
    }
}

impl fmt::Debug for Span {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self.id() {
            Some(id) => f.debug_tuple("Span").field(&id).finish(),
            None => f.write_str("Span(disabled)"),
        }
    }
}

/// Keeps a span entered on this thread; exits it when dropped.
#[must_use = "the span is exited as soon as the guard is dropped"]
pub struct Entered<'a> {
    span: &'a Span,
    // The entered-span stack is per thread: the guard must drop where it
    // was made.
    not_send: PhantomData<*mut ()>,
}

impl Drop for Entered<'_> {
    fn drop(&mut self) {
        let Some(inner) = &self.span.inner else {
            return;
        };
        // The span stays current while the subscriber hears of the exit,
        // and leaves the stack afterwards even when `exit` panics.
        let _pop = Pop(inner);
        inner.dispatch.subscriber().exit(inner.id);
    }
}

/// Takes the innermost entry of a span off this thread's entered stack when
/// dropped.
struct Pop<'a>(&'a Arc<Inner>);

impl Drop for Pop<'_> {
    fn drop(&mut self) {
        // The innermost entry of this span: guards dropped out of order
        // still remove their own span.
        let removed = ENTERED
            .try_with(|entered| {
                let mut entered = entered.borrow_mut();
                let position = entered.iter().rposition(|e| Arc::ptr_eq(e, self.0))?;
                Some(entered.remove(position))
            })
            .ok()
            .flatten();
        // Dropped outside the borrow: this may close the span.
        drop(removed);
    }
}

/// A span entered on this thread and the handle that keeps it open; exits
/// it when dropped. Made by `#[instrument]`.
#[doc(hidden)]
#[must_use = "the span is exited as soon as the guard is dropped"]
pub struct EnteredSpan {
    span: Span,
    not_send: PhantomData<*mut ()>,
}

impl Drop for EnteredSpan {
    #[inline]
    fn drop(&mut self) {
        if self.span.inner.is_some() {
            self.span.exit_detached();
        }
    }
}

impl fmt::Debug for Entered<'_> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_tuple("Entered").field(self.span).finish()
    }
}
