// Drop order of instrumented functions against the same functions written
// without the attribute: parameters, locals and tail temporaries, in every
// form the body can take. Included by a 2021 and a 2024 crate, where tail
// temporaries drop after and before the locals.

use kestrin::instrument;
use kestrin::testing::{block_on, capture, Record};
use std::cell::RefCell;
use std::future::Future;

thread_local! {
    static DROPS: RefCell<Vec<&'static str>> = const { RefCell::new(Vec::new()) };
}

/// Logs its name when dropped.
#[derive(Debug)]
pub struct D(pub &'static str);

impl D {
    pub fn len(&self) -> usize {
        self.0.len()
    }
}

impl Drop for D {
    fn drop(&mut self) {
        DROPS.with(|d| d.borrow_mut().push(self.0));
    }
}

pub fn ok() -> Result<(), String> {
    Ok(())
}

macro_rules! forms {
    ($on:meta) => {
        #[cfg_attr($on, instrument)]
        pub fn none(a: D, b: D) -> usize {
            let l = D("local");
            D("tail").len() + l.len() + b.len() + a.len()
        }

        #[cfg_attr($on, instrument(ret))]
        pub fn ret(a: D, b: D) -> usize {
            let l = D("local");
            D("tail").len() + l.len() + b.len() + a.len()
        }

        #[cfg_attr($on, instrument(ret))]
        pub fn labelled(a: D, b: D) -> usize {
            let l = D("local");
            if a.len() == 0 {
                return 0;
            }
            D("tail").len() + l.len() + b.len()
        }

        #[cfg_attr($on, instrument(err))]
        pub fn question(a: D, b: D) -> Result<usize, String> {
            ok()?;
            let l = D("local");
            Ok(D("tail").len() + l.len() + b.len() + a.len())
        }

        // The body names only one field of the tuple.
        #[cfg_attr($on, instrument(ret, err))]
        pub fn tuple(t: (D, D), u: D) -> Result<usize, String> {
            ok()?;
            Ok(D("tail").len() + t.1.len() + u.len())
        }

        // A guard kept alive by a parameter the body never names.
        #[cfg_attr($on, instrument(err))]
        pub fn guard(a: D, _g: D) -> Result<usize, String> {
            ok()?;
            Ok(a.len())
        }

        // Parameters the body never names, declared after one it names: in
        // the closure that runs the body they still drop before it.
        #[cfg_attr($on, instrument(err, skip(skipped)))]
        #[allow(unused_variables)]
        pub fn unnamed_after(a: D, recorded: D, skipped: D) -> Result<usize, String> {
            ok()?;
            Ok(a.len())
        }

        // A recorded parameter that the body never names drops in its
        // place among the others.
        #[cfg_attr($on, instrument(err))]
        pub fn unnamed(a: D, #[allow(unused_variables)] b: D, c: D) -> Result<usize, String> {
            ok()?;
            Ok(a.len() + c.len())
        }

        #[cfg_attr($on, instrument)]
        pub async fn async_unnamed(a: D, #[allow(unused_variables)] b: D, c: D) -> usize {
            std::future::ready(()).await;
            a.len() + c.len()
        }

        #[cfg_attr($on, instrument(skip(skipped)))]
        #[allow(unused_variables)]
        pub async fn async_unnamed_after(a: D, recorded: D, skipped: D) -> usize {
            std::future::ready(()).await;
            a.len()
        }

        #[cfg_attr($on, instrument)]
        pub async fn async_none(a: D, b: D) -> usize {
            std::future::ready(()).await;
            let l = D("local");
            D("tail").len() + l.len() + b.len() + a.len()
        }

        #[cfg_attr($on, instrument(ret))]
        pub async fn async_ret(a: D, b: D, c: D) -> usize {
            std::future::ready(()).await;
            let l = D("local");
            D("tail").len() + l.len() + c.len() + a.len() + b.len()
        }

        #[cfg_attr($on, instrument(err))]
        pub async fn async_question(a: D, b: D) -> Result<usize, String> {
            std::future::ready(()).await;
            ok()?;
            let l = D("local");
            Ok(D("tail").len() + l.len() + b.len() + a.len())
        }

        #[cfg_attr($on, instrument)]
        pub async fn async_question_bare(a: D, b: D) -> Result<usize, String> {
            std::future::ready(()).await;
            ok()?;
            let l = D("local");
            Ok(D("tail").len() + l.len() + b.len() + a.len())
        }

        // Never suspends: entered as a plain function's body.
        #[cfg_attr($on, instrument(ret))]
        pub async fn async_once(a: D, b: D) -> usize {
            let l = D("local");
            D("tail").len() + l.len() + b.len() + a.len()
        }

        #[cfg_attr($on, instrument(ret))]
        pub fn future(a: D, b: D) -> impl Future<Output = usize> {
            let before = D("before");
            async move {
                let l = D("local");
                D("tail").len() + l.len() + b.len() + a.len() + before.len()
            }
        }
    };
}

pub mod plain {
    use super::*;
    forms!(any());
}

pub mod instrumented {
    use super::*;
    forms!(all());
}

/// What `f` dropped, in order, and the result events it emitted.
pub fn drops<R>(f: impl FnOnce() -> R) -> (Vec<&'static str>, usize) {
    DROPS.with(|d| d.borrow_mut().clear());
    let (_, records) = capture(f);
    let events = records
        .iter()
        .filter(|r| matches!(r, Record::Event { .. }))
        .count();
    (DROPS.with(|d| d.borrow_mut().split_off(0)), events)
}

pub fn ab() -> (D, D) {
    (D("a"), D("b"))
}

/// Each form, plain and instrumented: the same drops, and the events the
/// instrumented copy asks for.
pub fn check_drop_order() {
    macro_rules! case {
        ($name:literal, $events:expr, |$m:ident| $call:expr) => {{
            let plain = drops(|| {
                use plain as $m;
                let _ = $call;
            });
            let instrumented = drops(|| {
                use instrumented as $m;
                let _ = $call;
            });
            assert_eq!(instrumented.0, plain.0, "{}: drop order", $name);
            assert_eq!(plain.1, 0, "{}", $name);
            assert_eq!(instrumented.1, $events, "{}: result events", $name);
        }};
    }
    case!("none", 0, |m| { let (a, b) = ab(); m::none(a, b) });
    case!("ret", 1, |m| { let (a, b) = ab(); m::ret(a, b) });
    case!("labelled", 1, |m| { let (a, b) = ab(); m::labelled(a, b) });
    case!("labelled, returning", 1, |m| m::labelled(D(""), D("b")));
    case!("question", 0, |m| { let (a, b) = ab(); m::question(a, b) });
    case!("tuple", 1, |m| m::tuple((D("t.0"), D("t.1")), D("u")));
    case!("guard", 0, |m| m::guard(D("a"), D("g")));
    case!("unnamed after", 0, |m| m::unnamed_after(D("a"), D("recorded"), D("skipped")));
    case!("unnamed", 0, |m| m::unnamed(D("a"), D("b"), D("c")));
    case!("async unnamed", 0, |m| block_on(m::async_unnamed(D("a"), D("b"), D("c"))));
    case!("async unnamed after", 0, |m| {
        block_on(m::async_unnamed_after(D("a"), D("recorded"), D("skipped")))
    });
    case!("async none", 0, |m| { let (a, b) = ab(); block_on(m::async_none(a, b)) });
    case!("async ret", 1, |m| { let (a, b) = ab(); block_on(m::async_ret(a, b, D("c"))) });
    case!("async question", 0, |m| { let (a, b) = ab(); block_on(m::async_question(a, b)) });
    case!("async question, no events", 0, |m| { let (a, b) = ab(); block_on(m::async_question_bare(a, b)) });
    case!("async once", 1, |m| { let (a, b) = ab(); block_on(m::async_once(a, b)) });
    case!("future", 1, |m| { let (a, b) = ab(); block_on(m::future(a, b)) });
}
