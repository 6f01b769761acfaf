//! Attaching a span to a future.

use std::future::Future;
use std::pin::Pin;
use std::task::{Context, Poll};

use crate::span::Span;

/// Attaches a span to a future. Implemented for every future.
pub trait Instrument: Sized {
    /// Returns a future that enters `span` on every poll and yields the
    /// inner future's output.
    fn instrument(self, span: Span) -> Instrumented<Self> {
        Instrumented { inner: self, span }
    }
}

impl<F: Future> Instrument for F {}

/// A future with a span entered around each poll; made by
/// [`Instrument::instrument`]. It is `Send` when the inner future is.
#[derive(Debug)]
#[must_use = "futures do nothing unless polled"]
pub struct Instrumented<F> {
    inner: F,
    span: Span,
}

impl<F> Instrumented<F> {
    /// The attached span.
    pub fn span(&self) -> &Span {
        &self.span
    }

    /// The inner future, without its span.
    pub fn into_inner(self) -> F {
        self.inner
    }
}

impl<F: Future> Future for Instrumented<F> {
    type Output = F::Output;

    fn poll(self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<F::Output> {
        // SAFETY: `inner` is pinned structurally: it is never moved out of a
        // pinned `Instrumented` (`into_inner` takes `self` by value, which a
        // pinned value cannot give unless it is `Unpin`), there is no `Drop`
        // impl, and `Instrumented` is `Unpin` only when `F` is. `span` is not
        // pinned and is only borrowed.
        let this = unsafe { self.get_unchecked_mut() };
        let _entered = this.span.enter();
        let inner = unsafe { Pin::new_unchecked(&mut this.inner) };
        inner.poll(cx)
    }
}
