//! Attaching a span to a future.

use std::fmt;
use std::future::Future;
use std::mem::ManuallyDrop;
use std::pin::Pin;
use std::task::{Context, Poll};

use crate::span::Span;

/// Attaches a span to a future. Implemented for every future.
pub trait Instrument: Sized {
    /// Returns a future that enters `span` on every poll and yields the
    /// inner future's output.
    fn instrument(self, span: Span) -> Instrumented<Self> {
        Instrumented {
            inner: ManuallyDrop::new(self),
            span,
            completed: false,
        }
    }
}

impl<F: Future> Instrument for F {}

/// A future with a span entered around each poll; made by
/// [`Instrument::instrument`]. It is `Send` when the inner future is.
///
/// Dropped before it completes (cancelled), it drops the inner future with
/// the span entered, so that what the future's locals do on drop belongs to
/// the span.
#[must_use = "futures do nothing unless polled"]
pub struct Instrumented<F> {
    // Dropped by hand in `drop`, inside the span.
    inner: ManuallyDrop<F>,
    span: Span,
    // The inner future returned `Ready`: its body has ended, and dropping
    // what is left needs no span.
    completed: bool,
}

impl<F> Instrumented<F> {
    /// The attached span.
    pub fn span(&self) -> &Span {
        &self.span
    }

    /// The inner future, without its span.
    pub fn into_inner(self) -> F {
        let mut this = ManuallyDrop::new(self);
        // SAFETY: `this` is never dropped or used again, so each field is
        // moved out exactly once. `self` was taken by value, so it is not
        // pinned (or `F` is `Unpin`).
        unsafe {
            drop(std::ptr::read(&this.span));
            ManuallyDrop::take(&mut this.inner)
        }
    }
}

impl<F> Drop for Instrumented<F> {
    fn drop(&mut self) {
        let _entered = (!self.completed).then(|| self.span.enter());
        // SAFETY: the only place that drops `inner`, once; it is dropped in
        // place, as the pinning of `poll` requires.
        unsafe { ManuallyDrop::drop(&mut self.inner) }
    }
}

impl<F: Future> Future for Instrumented<F> {
    type Output = F::Output;

    fn poll(self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<F::Output> {
        // SAFETY: `inner` is pinned structurally: it is never moved out of a
        // pinned `Instrumented` (`into_inner` takes `self` by value, which a
        // pinned value cannot give unless it is `Unpin`), `drop` drops it in
        // place, and `Instrumented` is `Unpin` only when `F` is. `span` and
        // `completed` are not pinned.
        let this = unsafe { self.get_unchecked_mut() };
        let _entered = this.span.enter();
        let inner = unsafe { Pin::new_unchecked(&mut *this.inner) };
        let poll = inner.poll(cx);
        this.completed |= poll.is_ready();
        poll
    }
}

impl<F: fmt::Debug> fmt::Debug for Instrumented<F> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Instrumented")
            .field("inner", &*self.inner)
            .field("span", &self.span)
            .finish()
    }
}
