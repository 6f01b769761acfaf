//! Attaching a span to a future.

use std::fmt;
use std::future::Future;
use std::mem::ManuallyDrop;
use std::pin::Pin;
use std::task::{Context, Poll};

use crate::dispatch::{self, Dispatch};
use crate::span::Span;

/// Attaches a span to a future. Implemented for every future.
pub trait Instrument: Sized {
    /// Returns a future that enters `span` on every poll and yields the
    /// inner future's output.
    fn instrument(self, span: Span) -> Instrumented<Self> {
        if !span.is_disabled() {
            // No instruction: it keeps the compiler from joining the two
            // paths before the inner future's copy, which it then makes
            // with loads wider than the caller's stores of the same bytes,
            // made just before (an `.await` builds a future and polls it
            // at once): a load the processor cannot forward from those
            // stores, about 5 ns in the awaiting `async fn` with no
            // subscriber.
            std::sync::atomic::compiler_fence(std::sync::atomic::Ordering::SeqCst);
        }
        Instrumented {
            enter_before: EnterOnDrop {
                // SAFETY: kept in `enter_before`, which `exit_after`, the
                // holder of `span`, outlives (see `EnterOnDrop`).
                span: ManuallyDrop::new(unsafe { span.alias() }),
                armed: true,
            },
            inner: self,
            exit_after: ExitOnDrop(ManuallyDrop::new(span)),
        }
    }

    /// Attaches the span current where this is called (see
    /// [`Span::current`]): the future keeps its caller's span on whichever
    /// thread it is polled.
    fn in_current_span(self) -> Instrumented<Self> {
        self.instrument(Span::current())
    }
}

impl<F: Future> Instrument for F {}

/// Attaches a subscriber to a future. Implemented for every future.
pub trait WithSubscriber: Sized {
    /// Returns a future that polls the inner one with `subscriber` as the
    /// current subscriber, on whichever thread it is polled.
    fn with_subscriber(self, subscriber: impl Into<Dispatch>) -> WithDispatch<Self> {
        WithDispatch {
            inner: self,
            dispatch: Some(subscriber.into()),
        }
    }

    /// Returns a future that polls the inner one with the subscriber
    /// current where this is called (if any): a future made inside
    /// [`testing::capture`](crate::testing::capture) and polled by an
    /// executor thread is still recorded.
    fn with_current_subscriber(self) -> WithDispatch<Self> {
        WithDispatch {
            inner: self,
            dispatch: dispatch::current(),
        }
    }
}

impl<F: Future> WithSubscriber for F {}

/// A future polled with a given subscriber; made by [`WithSubscriber`].
#[must_use = "futures do nothing unless polled"]
#[derive(Debug)]
pub struct WithDispatch<F> {
    inner: F,
    dispatch: Option<Dispatch>,
}

impl<F> WithDispatch<F> {
    /// The attached subscriber, if any.
    pub fn dispatch(&self) -> Option<&Dispatch> {
        self.dispatch.as_ref()
    }

    /// The inner future.
    pub fn into_inner(self) -> F {
        self.inner
    }
}

impl<F: Future> Future for WithDispatch<F> {
    type Output = F::Output;

    fn poll(self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<F::Output> {
        // SAFETY: `inner` is pinned structurally and never moved out of a
        // pinned `WithDispatch`; `dispatch` is not pinned.
        let this = unsafe { self.get_unchecked_mut() };
        let inner = unsafe { Pin::new_unchecked(&mut this.inner) };
        match &this.dispatch {
            Some(dispatch) => dispatch::with_dispatch(dispatch, || inner.poll(cx)),
            None => inner.poll(cx),
        }
    }
}

/// A future with a span entered around each poll; made by
/// [`Instrument::instrument`]. It is `Send`, `Sync`, `Unpin` and unwind
/// safe when the inner future is.
///
/// Dropped before it completes (cancelled), it drops the inner future with
/// the span entered, so that what the future's locals do on drop belongs to
/// the span.
#[must_use = "futures do nothing unless polled"]
pub struct Instrumented<F> {
    // Fields drop in the order written, so an unfinished inner future drops
    // between `enter_before` and `exit_after`, inside the span. No `Drop`
    // impl of this type touches `F`: dropping an `Instrumented` asks no more
    // of the lifetimes in `F` than dropping `F` does.
    enter_before: EnterOnDrop,
    inner: F,
    exit_after: ExitOnDrop,
}

/// Enters the span when dropped, while armed; once disarmed, holds the
/// future's handle of the span.
struct EnterOnDrop {
    // Armed, a second, uncounted view of `exit_after`'s handle, never
    // dropped: it is used only while that handle is alive, which is until
    // after this field drops (fields drop in the order written). Disarmed,
    // the handle itself, moved here from `exit_after`. One handle per
    // future, so no atomic step to clone and release a second one.
    //
    // Dropped by hand, so that the guards of a disabled span drop with one
    // test inline each, not with a handle's drop glue.
    span: ManuallyDrop<Span>,
    // Until the inner future completes: its body has ended then, and
    // dropping what is left needs no span.
    armed: bool,
}

impl Drop for EnterOnDrop {
    #[inline]
    fn drop(&mut self) {
        if !self.span.is_disabled() {
            self.enter_or_drop();
        }
    }
}

impl EnterOnDrop {
    #[inline(never)]
    fn enter_or_drop(&mut self) {
        if self.armed {
            // Exited by `exit_after`, dropped after the inner future on this
            // thread, whose handle keeps the span open meanwhile.
            self.span.enter_detached();
        } else {
            // SAFETY: called once, from `drop`; the field is not used after.
            drop(unsafe { ManuallyDrop::take(&mut self.span) });
        }
    }
}

/// Exits the span that `EnterOnDrop` entered, then drops the future's
/// handle of it; disarmed, it holds a disabled span.
struct ExitOnDrop(ManuallyDrop<Span>);

impl Drop for ExitOnDrop {
    #[inline]
    fn drop(&mut self) {
        if !self.0.is_disabled() {
            self.exit_and_drop();
        }
    }
}

impl ExitOnDrop {
    #[inline(never)]
    fn exit_and_drop(&mut self) {
        // SAFETY: called once, from `drop`; the field is not used after.
        // Taken first, so that it drops even when the subscriber's `exit`
        // panics.
        let span = unsafe { ManuallyDrop::take(&mut self.0) };
        span.exit_detached();
    }
}

impl<F> Instrumented<F> {
    /// The attached span.
    pub fn span(&self) -> &Span {
        &self.enter_before.span
    }

    /// The inner future, without its span.
    pub fn into_inner(mut self) -> F {
        self.disarm();
        self.inner
    }

    /// Nothing to enter or exit when dropped: the handle moves to
    /// `enter_before`, in place of its view of it, and stays until then.
    #[inline]
    fn disarm(&mut self) {
        if self.enter_before.armed {
            self.enter_before.armed = false;
            // The view needs no drop.
            self.enter_before.span = ManuallyDrop::new(std::mem::take(&mut *self.exit_after.0));
        }
    }
}

impl<F: Future> Future for Instrumented<F> {
    type Output = F::Output;

    #[inline]
    fn poll(self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<F::Output> {
        // SAFETY: `inner` is pinned structurally: it is never moved out of a
        // pinned `Instrumented` (`into_inner` takes `self` by value, which a
        // pinned value cannot give unless it is `Unpin`), this type has no
        // `Drop` impl, and it is `Unpin` only when `F` is. The other fields
        // are not pinned.
        let this = unsafe { self.get_unchecked_mut() };
        if this.enter_before.span.is_disabled() {
            // Nothing to enter now, nor on drop: a plain poll.
            return unsafe { Pin::new_unchecked(&mut this.inner) }.poll(cx);
        }
        this.poll_entered(cx)
    }
}

impl<F: Future> Instrumented<F> {
    // The poll of an enabled span, out of line: a disabled one costs the
    // caller one test.
    #[inline(never)]
    fn poll_entered(&mut self, cx: &mut Context<'_>) -> Poll<F::Output> {
        // SAFETY: as in `poll`, which has this from a pinned `Instrumented`.
        let inner = unsafe { Pin::new_unchecked(&mut self.inner) };
        let poll = {
            // Exited on this thread when the poll returns or unwinds: the
            // entry cannot outlive the span (`Span::enter_paired`).
            let _entered = self.enter_before.span.enter_paired();
            inner.poll(cx)
        };
        if poll.is_ready() {
            self.disarm();
        }
        poll
    }
}

impl<F: fmt::Debug> fmt::Debug for Instrumented<F> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Instrumented")
            .field("inner", &self.inner)
            .field("span", self.span())
            .finish()
    }
}
