//! `async fn`s: the span is created when the future is first polled and is
//! entered on every poll, across `.await` points.
#![deny(warnings)]

mod common;

use common::{events, fields, only_span, shape};
use kestrin::instrument;
use kestrin::testing::{block_on, capture, yield_now};
use kestrin::Level;

#[instrument]
async fn two_polls(n: u8) -> u8 {
    kestrin::event!(Level::INFO, step = 1);
    yield_now().await;
    kestrin::event!(Level::INFO, step = 2);
    n
}

#[instrument(ret, err)]
async fn fallible(fail: bool) -> Result<u8, String> {
    yield_now().await;
    if fail {
        return Err("broken".into());
    }
    Ok(9)
}

struct Service {
    id: u8,
}

impl Service {
    #[instrument(skip(self), fields(id = self.id))]
    async fn call(&self, req: &str) -> usize {
        yield_now().await;
        req.len()
    }
}

#[test]
fn span_is_created_at_first_poll_and_entered_on_every_poll() {
    let (r, recs) = capture(|| {
        let fut = two_polls(4);
        kestrin::event!(Level::INFO, created = 1);
        block_on(fut)
    });
    assert_eq!(r, 4);
    assert_eq!(
        shape(&recs),
        [
            "event created in None",
            "new 1",
            "enter 1",
            "event step in Some(1)",
            "exit 1",
            "enter 1",
            "event step in Some(1)",
            "exit 1",
            "close 1",
        ]
    );
}

#[test]
fn async_events_through_early_return() {
    let (r, recs) = capture(|| block_on(fallible(true)));
    assert_eq!(r, Err("broken".to_string()));
    let span = only_span(&recs).id;
    assert_eq!(events(&recs), [(Level::ERROR, Some(span), fields(&[("error", "broken")]))]);
    let (_, recs) = capture(|| block_on(fallible(false)));
    assert_eq!(events(&recs)[0].2, fields(&[("return", "9")]));
}

#[test]
fn async_method_with_custom_fields() {
    let svc = Service { id: 3 };
    let (r, recs) = capture(|| block_on(svc.call("abcd")));
    assert_eq!(r, 4);
    assert_eq!(only_span(&recs).fields, fields(&[("req", "abcd"), ("id", "3")]));
}

/// The auto traits of a value, each `true` or `false` (not a bound that
/// fails to compile), so that a trait gained is caught as well as one lost.
mod auto_traits {
    use std::marker::PhantomData;
    use std::panic::{RefUnwindSafe, UnwindSafe};

    pub struct Probe<T>(PhantomData<T>);
    pub fn probe<T>(_: &T) -> Probe<T> {
        Probe(PhantomData)
    }
    pub trait Lacks {
        fn send(&self) -> bool {
            false
        }
        fn sync(&self) -> bool {
            false
        }
        fn unwind_safe(&self) -> bool {
            false
        }
        fn ref_unwind_safe(&self) -> bool {
            false
        }
    }
    impl<T> Lacks for Probe<T> {}
    impl<T: Send> Probe<T> {
        pub fn send(&self) -> bool {
            true
        }
    }
    impl<T: Sync> Probe<T> {
        pub fn sync(&self) -> bool {
            true
        }
    }
    impl<T: UnwindSafe> Probe<T> {
        pub fn unwind_safe(&self) -> bool {
            true
        }
    }
    impl<T: RefUnwindSafe> Probe<T> {
        pub fn ref_unwind_safe(&self) -> bool {
            true
        }
    }
}

macro_rules! auto_traits {
    ($future:expr) => {{
        #[allow(unused_imports)]
        use auto_traits::Lacks as _;
        let future = $future;
        let p = auto_traits::probe(&future);
        [p.send(), p.sync(), p.unwind_safe(), p.ref_unwind_safe()]
    }};
}

/// Each future is held across an `.await`, plain and instrumented.
macro_rules! both {
    ($(fn $name:ident($($p:ident: $t:ty),*) $body:block)*) => {
        mod plain_futures {
            #[allow(unused_imports)]
            use super::*;
            $(pub async fn $name($($p: $t),*) -> usize $body)*
        }
        mod traced_futures {
            #[allow(unused_imports)]
            use super::*;
            $(#[kestrin::instrument(skip_all)] pub async fn $name($($p: $t),*) -> usize $body)*
        }
    };
}

both! {
    fn local_dropped_before_await(n: usize) {
        drop(std::rc::Rc::new(n));
        yield_now().await;
        n
    }
    fn rc_held(n: usize) {
        let rc = std::rc::Rc::new(n);
        yield_now().await;
        *rc
    }
    fn mut_param(s: &mut String) {
        yield_now().await;
        s.push('x');
        s.len()
    }
    fn guard_scoped(m: &std::sync::Mutex<usize>) {
        let v = *m.lock().unwrap();
        yield_now().await;
        v
    }
    fn guard_held(m: &std::sync::Mutex<usize>) {
        let g = m.lock().unwrap();
        yield_now().await;
        *g
    }
    fn cell_param(c: &std::cell::Cell<usize>) {
        yield_now().await;
        c.get()
    }
}

#[test]
fn the_future_keeps_the_auto_traits_of_the_plain_one() {
    let mut s = String::new();
    let mut t = String::new();
    let m = std::sync::Mutex::new(1);
    let c = std::cell::Cell::new(1);
    let cases = [
        (
            "dropped before await",
            auto_traits!(plain_futures::local_dropped_before_await(1)),
            auto_traits!(traced_futures::local_dropped_before_await(1)),
        ),
        ("rc held", auto_traits!(plain_futures::rc_held(1)), auto_traits!(traced_futures::rc_held(1))),
        (
            "&mut param",
            auto_traits!(plain_futures::mut_param(&mut s)),
            auto_traits!(traced_futures::mut_param(&mut t)),
        ),
        (
            "guard scoped",
            auto_traits!(plain_futures::guard_scoped(&m)),
            auto_traits!(traced_futures::guard_scoped(&m)),
        ),
        (
            "guard held",
            auto_traits!(plain_futures::guard_held(&m)),
            auto_traits!(traced_futures::guard_held(&m)),
        ),
        (
            "cell param",
            auto_traits!(plain_futures::cell_param(&c)),
            auto_traits!(traced_futures::cell_param(&c)),
        ),
    ];
    for (name, plain, traced) in cases {
        assert_eq!(plain, traced, "{name}: [Send, Sync, UnwindSafe, RefUnwindSafe]");
    }
    // Not all alike: the table tells the traits apart.
    assert_eq!(cases[0].1, [true, true, true, true]);
    assert_eq!(cases[1].1, [false, false, true, true]);
    assert_eq!(cases[2].1, [true, true, false, true]);
}
