//! Functions that return a future built in their body: the span is made
//! when the function is called and belongs to the future's work, not to
//! the call that builds it; the future captures what it captured without
//! the attribute.

extern crate alloc;

use std::future::Future;
use std::pin::Pin;
use std::rc::Rc;

use kestrin::testing::{block_on, capture, capture_at, yield_now, Fields, Record};
use kestrin::{event, instrument, Level};

/// One line per record: spans by name with their fields, events with their
/// fields and the name of the span they were emitted in (`-` for none).
fn summary(records: &[Record]) -> Vec<String> {
    fn text(fields: &Fields) -> String {
        let pairs: Vec<String> = fields
            .iter()
            .map(|(k, v)| format!("{k}={}", v.as_deref().unwrap_or("")))
            .collect();
        pairs.join(" ")
    }
    let mut names = std::collections::HashMap::new();
    let mut out = Vec::new();
    for r in records {
        out.push(match r {
            Record::NewSpan { id, name, fields, .. } => {
                names.insert(*id, name.clone());
                format!("new {name} {}", text(fields)).trim_end().to_owned()
            }
            Record::Enter(id) => format!("enter {}", names[id]),
            Record::Exit(id) => format!("exit {}", names[id]),
            Record::Close(id) => format!("close {}", names[id]),
            Record::Event { level, span, fields, .. } => {
                let within = span.as_ref().map_or("-", |id| names[id].as_str());
                format!("event {level:?} {} @{within}", text(fields))
            }
            other => format!("{other:?}"),
        });
    }
    out
}

/// Builds the future, marks the moment, then runs it.
fn build_then_run<F: Future>(build: impl FnOnce() -> F) -> (F::Output, Vec<String>) {
    let (output, records) = capture(|| {
        let future = build();
        event!(Level::INFO, at = "built");
        block_on(future)
    });
    (output, summary(&records))
}

/// The lines of a future whose span `name` was made at the call (`new`),
/// then entered for each of the future's polls, with what each one emitted.
fn made_at_call(new: &str, name: &str, polls: &[&[&str]]) -> Vec<String> {
    let mut lines = vec![new.to_owned(), "event INFO at=built @-".to_owned()];
    for poll in polls {
        lines.push(format!("enter {name}"));
        lines.extend(poll.iter().map(|l| l.to_string()));
        lines.push(format!("exit {name}"));
    }
    lines.push(format!("close {name}"));
    lines
}

#[instrument]
fn tail_block(a: u32) -> impl Future<Output = u32> {
    event!(Level::INFO, at = "call");
    async move {
        event!(Level::INFO, at = "before");
        yield_now().await;
        event!(Level::INFO, at = "after");
        a + 1
    }
}

#[instrument(ret)]
fn pinned_ret(a: u32) -> Pin<Box<dyn Future<Output = u32>>> {
    Box::pin(async move {
        yield_now().await;
        a * 2
    })
}

#[instrument(err, level = "debug")]
fn pinned_err(fail: bool) -> Pin<Box<dyn Future<Output = Result<u32, String>>>> {
    Box::pin(async move {
        yield_now().await;
        if fail {
            return Err("boom".to_owned());
        }
        Ok(7)
    })
}

#[instrument(ret, err)]
fn pinned_both(fail: bool) -> Pin<Box<dyn Future<Output = Result<u32, String>>>> {
    Box::pin(async move {
        yield_now().await;
        if fail {
            Err("boom")?;
        }
        Ok(7)
    })
}

#[test]
fn span_is_made_at_the_call_and_entered_on_every_poll() {
    let (output, lines) = build_then_run(|| tail_block(1));
    assert_eq!(output, 2);
    let mut expected = made_at_call(
        "new tail_block a=1",
        "tail_block",
        &[&["event INFO at=before @tail_block"], &["event INFO at=after @tail_block"]],
    );
    // The statements before the block run at the call, outside the span.
    expected.insert(1, "event INFO at=call @-".to_owned());
    assert_eq!(lines, expected);
}

#[test]
fn result_events_are_emitted_inside_the_span() {
    let (output, lines) = build_then_run(|| pinned_ret(4));
    assert_eq!(output, 8);
    assert_eq!(
        lines,
        made_at_call("new pinned_ret a=4", "pinned_ret", &[&[], &["event INFO return=8 @pinned_ret"]])
    );

    // An early `return` in the block still reaches the event.
    let (output, lines) = build_then_run(|| pinned_err(true));
    assert_eq!(output, Err("boom".to_owned()));
    assert_eq!(
        lines,
        made_at_call(
            "new pinned_err fail=true",
            "pinned_err",
            &[&[], &["event ERROR error=boom @pinned_err"]]
        )
    );
    let (output, lines) = build_then_run(|| pinned_err(false));
    assert_eq!(output, Ok(7));
    assert_eq!(lines.iter().filter(|l| l.starts_with("event")).count(), 1, "{lines:#?}");

    // `?` converts the error as it would without the attribute.
    let outcomes = [(true, "event ERROR error=boom @pinned_both"), (false, "event INFO return=7 @pinned_both")];
    for (fail, event) in outcomes {
        let (output, lines) = build_then_run(|| pinned_both(fail));
        assert_eq!(output, if fail { Err("boom".to_owned()) } else { Ok(7) });
        let new = format!("new pinned_both fail={fail}");
        assert_eq!(lines, made_at_call(&new, "pinned_both", &[&[], &[event]]));
    }
}

#[test]
fn disabled_level_gives_the_same_future_without_a_span() {
    let (output, records) = capture_at(Level::WARN, || block_on(pinned_ret(4)));
    assert_eq!(output, 8);
    assert_eq!(records, []);
}

// The future captures what it captured without the attribute: each
// function is written twice, here as it is and below with the attribute,
// and both must compile and give the same value.
mod plain {
    use super::*;

    pub struct Service(pub usize);

    impl Service {
        pub fn call(&self, req: String) -> impl Future<Output = usize> + Send {
            let n = self.0 + req.len();
            async move { n }
        }

        pub fn borrowed(&self, key: &str) -> impl Future<Output = usize> + '_ {
            let n = key.len();
            async move { self.0 + n }
        }
    }

    pub fn moved_into_a_future(inner: &Service, req: String) -> impl Future<Output = usize> + Send {
        let fut = inner.call(req);
        async move { fut.await }
    }

    pub fn detached(name: &str) -> impl Future<Output = usize> + 'static {
        let n = name.len();
        async move { n }
    }

    pub fn pinned_detached(name: &str) -> Pin<Box<dyn Future<Output = usize> + Send + 'static>> {
        let n = name.len();
        Box::pin(async move { n })
    }

    pub fn not_send_parameter(rc: Rc<u32>) -> impl Future<Output = u32> + Send {
        let v = *rc;
        async move { v }
    }

    pub fn borrowing_block(v: Vec<u32>, out: &mut usize) {
        #[allow(unused_must_use)]
        async { v.len() };
        store!(out, v.len());
    }

    pub fn dropped_with_semicolon(a: u32) {
        #[allow(unused_must_use)]
        Box::pin(async move { a });
    }
}

// Assigns in a macro statement, which the shape's search passes over.
macro_rules! store {
    ($out:expr, $v:expr) => {
        *$out = $v
    };
}
use store;

struct Service(usize);

impl Service {
    #[instrument(skip(self))]
    fn call(&self, req: String) -> impl Future<Output = usize> + Send {
        let n = self.0 + req.len();
        async move { n }
    }

    #[instrument(skip(self), ret)]
    fn borrowed(&self, key: &str) -> impl Future<Output = usize> + '_ {
        let n = key.len();
        async move { self.0 + n }
    }
}

#[instrument(skip(inner))]
fn moved_into_a_future(inner: &Service, req: String) -> impl Future<Output = usize> + Send {
    let fut = inner.call(req);
    async move { fut.await }
}

#[instrument]
fn detached(name: &str) -> impl Future<Output = usize> + 'static {
    let n = name.len();
    async move { n }
}

#[instrument(ret)]
fn pinned_detached(name: &str) -> Pin<Box<dyn Future<Output = usize> + Send + 'static>> {
    let n = name.len();
    Box::pin(async move { n })
}

#[instrument]
fn not_send_parameter(rc: Rc<u32>) -> impl Future<Output = u32> + Send {
    let v = *rc;
    async move { v }
}

// A block without `move` only borrows `v`, which is used after it.
#[instrument(skip(out))]
fn borrowing_block(v: Vec<u32>, out: &mut usize) {
    #[allow(unused_must_use)]
    async { v.len() };
    store!(out, v.len());
}

#[instrument]
fn dropped_with_semicolon(a: u32) {
    #[allow(unused_must_use)]
    Box::pin(async move { a });
}

// The span attached keeps the future as unwind safe as it was.
#[instrument]
fn unwind_safe_future(v: u32) -> impl Future<Output = u32> + std::panic::UnwindSafe {
    async move { v }
}

fn assert_send<T: Send>(_: &T) {}

#[test]
fn futures_capture_what_they_captured_without_the_attribute() {
    let req = || "abc".to_owned();
    let plain_service = plain::Service(10);
    let service = Service(10);
    let store_into = |f: fn(Vec<u32>, &mut usize)| {
        let mut n = 0;
        f(vec![1, 2], &mut n);
        n
    };
    let cases: [(&str, usize, usize); 6] = [
        (
            "moved",
            block_on(plain::moved_into_a_future(&plain_service, req())),
            block_on(moved_into_a_future(&service, req())),
        ),
        ("borrowed", block_on(plain_service.borrowed("key")), block_on(service.borrowed("key"))),
        ("detached", block_on(plain::detached(&req())), block_on(detached(&req()))),
        ("pinned", block_on(plain::pinned_detached(&req())), block_on(pinned_detached(&req()))),
        (
            "not send",
            block_on(plain::not_send_parameter(Rc::new(5))) as usize,
            block_on(not_send_parameter(Rc::new(5))) as usize,
        ),
        ("borrowing block", store_into(plain::borrowing_block), store_into(borrowing_block)),
    ];
    for (name, plain, traced) in cases {
        assert_eq!(plain, traced, "{name}");
    }
    plain::dropped_with_semicolon(1);
    dropped_with_semicolon(1);

    // `Send` where the plain function's future is `Send`.
    assert_send(&plain::moved_into_a_future(&plain_service, req()));
    assert_send(&moved_into_a_future(&service, req()));
    assert_send(&plain::not_send_parameter(Rc::new(5)));
    assert_send(&not_send_parameter(Rc::new(5)));
    assert_send(&pinned_detached(&req()));
    assert_eq!(block_on(unwind_safe_future(2)), 2);

    // A `'static` future outlives the borrowed parameter.
    let future = {
        let name = req();
        detached(&name)
    };
    let (output, lines) = capture(|| block_on(future));
    assert_eq!(output, 3);
    // Made before the capture: no span reached the subscriber, and the
    // future still runs.
    assert_eq!(summary(&lines), Vec::<String>::new());

    // Parameters are recorded as passed, before the body moves them.
    let (output, lines) = build_then_run(|| not_send_parameter(Rc::new(5)));
    assert_eq!(output, 5);
    assert_eq!(lines, made_at_call("new not_send_parameter rc=5", "not_send_parameter", &[&[]]));
    let (output, lines) = build_then_run(|| moved_into_a_future(&service, req()));
    assert_eq!(output, 13);
    assert_eq!(lines[0], "new moved_into_a_future req=abc");
}

/// A user type with a `pin` of its own: counts its calls.
struct CountingBox;

thread_local! {
    static PINNED: std::cell::Cell<u32> = const { std::cell::Cell::new(0) };
}

impl CountingBox {
    fn pin<F: Future + 'static>(future: F) -> Pin<Box<dyn Future<Output = F::Output>>> {
        PINNED.with(|n| n.set(n.get() + 1));
        Box::pin(future)
    }
}

/// A user module whose `Box::pin` takes a second argument.
mod boxed {
    use super::*;

    pub struct Box;

    impl Box {
        pub fn pin<F: Future + 'static>(future: F, add: u32) -> Pin<std::boxed::Box<dyn Future<Output = u32>>>
        where
            F: Future<Output = u32>,
        {
            std::boxed::Box::pin(async move { future.await + add })
        }
    }
}

macro_rules! pinned_by {
    ($($name:ident => $($pin:ident)::+,)*) => {
        $(
            #[instrument]
            fn $name(a: u32) -> Pin<Box<dyn Future<Output = u32>>> {
                $($pin)::+(async move {
                    event!(Level::INFO, at = "inside");
                    a + 1
                })
            }
        )*
    };
}

pinned_by! {
    by_box => Box::pin,
    by_std => std::boxed::Box::pin,
    by_alloc => alloc::boxed::Box::pin,
}

#[instrument]
fn by_absolute_std(a: u32) -> Pin<Box<dyn Future<Output = u32>>> {
    ::std::boxed::Box::pin(async move {
        event!(Level::INFO, at = "inside");
        a + 1
    })
}

#[instrument]
fn by_turbofish(a: u32) -> Pin<Box<dyn Future<Output = u32>>> {
    Box::<_>::pin(async move {
        event!(Level::INFO, at = "inside");
        a + 1
    })
}

#[instrument]
fn by_users_box(a: u32) -> Pin<Box<dyn Future<Output = u32>>> {
    boxed::Box::pin(
        async move {
            event!(Level::INFO, at = "inside");
            a + 1
        },
        10,
    )
}

// Not the standard `Box::pin`: instrumented as an ordinary function, so the
// span covers the building of the future only.
#[instrument]
fn by_counting_box(a: u32) -> Pin<Box<dyn Future<Output = u32>>> {
    CountingBox::pin(async move {
        event!(Level::INFO, at = "inside");
        a + 1
    })
}

#[test]
fn box_pin_is_matched_by_its_path_and_the_users_call_is_kept() {
    type Build = fn(u32) -> Pin<Box<dyn Future<Output = u32>>>;
    let cases: [(&str, Build, u32); 6] = [
        ("by_box", by_box, 2),
        ("by_std", by_std, 2),
        ("by_alloc", by_alloc, 2),
        ("by_absolute_std", by_absolute_std, 2),
        ("by_turbofish", by_turbofish, 2),
        ("by_users_box", by_users_box, 12),
    ];
    for (name, build, value) in cases {
        let (output, records) = capture(|| {
            let future = build(1);
            event!(Level::INFO, at = "built");
            block_on(future)
        });
        assert_eq!(output, value, "{name}");
        let lines = summary(&records);
        assert_eq!(
            lines,
            [
                format!("new {name} a=1"),
                "event INFO at=built @-".to_owned(),
                format!("enter {name}"),
                format!("event INFO at=inside @{name}"),
                format!("exit {name}"),
                format!("close {name}"),
            ],
            "{name}"
        );
    }

    let before = PINNED.with(|n| n.get());
    let (output, lines) = build_then_run(|| by_counting_box(1));
    assert_eq!(output, 2);
    assert_eq!(PINNED.with(|n| n.get()), before + 1, "the user's `pin` is called");
    assert_eq!(
        lines,
        [
            "new by_counting_box a=1",
            "enter by_counting_box",
            "exit by_counting_box",
            "close by_counting_box",
            "event INFO at=built @-",
            "event INFO at=inside @-",
        ]
    );
}

// A macro writes the attribute and the function, the block comes from the
// caller (`$b:block`, after a `$s:stmt`): the events' values and the block
// meet although they come from different macro contexts.
macro_rules! future_fn {
    ($name:ident($a:ident), $s:stmt, $b:block) => {
        #[instrument(ret, err)]
        fn $name($a: u32) -> impl Future<Output = Result<u32, String>> {
            $s;
            async move $b
        }
    };
}

future_fn!(from_macro(a), let limit = 3, {
    yield_now().await;
    event!(Level::INFO, at = "block");
    if a > limit { Err(format!("{a} over {limit}")) } else { Ok(a * 10) }
});

// The reverse: the attribute comes from the caller, the block from the macro.
macro_rules! with_attributes {
    ($(#[$m:meta])* fn $name:ident) => {
        $(#[$m])*
        fn $name(a: u32) -> impl Future<Output = Result<u32, String>> {
            async move {
                yield_now().await;
                event!(Level::INFO, at = "block");
                if a > 3 { Err(format!("{a} over 3")) } else { Ok(a * 10) }
            }
        }
    };
}

with_attributes!(#[instrument(ret, err)] fn from_caller);

fn check_both_results<F: Future<Output = Result<u32, String>>>(name: &str, build: impl Fn(u32) -> F) {
    let (output, lines) = build_then_run(|| build(2));
    assert_eq!(output, Ok(20), "{name}");
    let block = format!("event INFO at=block @{name}");
    let ret = format!("event INFO return=20 @{name}");
    assert_eq!(lines, made_at_call(&format!("new {name} a=2"), name, &[&[], &[&block, &ret]]), "{name}");
    let (output, lines) = build_then_run(|| build(5));
    assert_eq!(output, Err("5 over 3".to_owned()), "{name}");
    assert!(lines.contains(&format!("event ERROR error=5 over 3 @{name}")), "{lines:#?}");
}

#[test]
fn attribute_and_block_from_different_macro_contexts() {
    check_both_results("from_macro", from_macro);
    check_both_results("from_caller", from_caller);
}

#[derive(Debug)]
struct Counter(u32);

impl Counter {
    const KIND: &'static str = "counter";

    fn label() -> String {
        "c".to_owned()
    }

    // The nested function has no `self` and no `Self` of its own: the field
    // values only compile because they are rewritten to `_self` and
    // `Counter`, inside macro calls and paths too.
    #[instrument(fields(
        first = self.0,
        kind = std::any::type_name::<Self>(),
        who = format!("{}#{}", self.0, Self::label()),
        constant = Self::KIND,
        size = std::mem::size_of::<&Self>(),
    ))]
    fn add(&self, x: u32) -> Pin<Box<dyn Future<Output = u32> + '_>> {
        async fn inner(_self: &Counter, x: u32) -> u32 {
            yield_now().await;
            event!(Level::INFO, at = "inner");
            _self.0 + x
        }
        event!(Level::INFO, at = "call");
        Box::pin(inner(self, x))
    }
}

#[test]
fn nested_async_fn_records_its_receiver_as_self() {
    let counter = Counter(5);
    let (output, lines) = build_then_run(|| counter.add(2));
    assert_eq!(output, 7);
    let kind = std::any::type_name::<Counter>();
    let size = std::mem::size_of::<&Counter>();
    assert_eq!(
        lines,
        [
            "event INFO at=call @-".to_owned(),
            "event INFO at=built @-".to_owned(),
            format!("new add self=Counter(5) x=2 first=5 kind={kind} who=5#c constant=counter size={size}"),
            "enter add".to_owned(),
            "exit add".to_owned(),
            "enter add".to_owned(),
            "event INFO at=inner @add".to_owned(),
            "exit add".to_owned(),
            "close add".to_owned(),
        ]
    );
}

// The future is bound first and the tail pins the variable: not a
// recognised shape, so the span covers only the building of the future.
#[instrument]
fn bound_then_pinned() -> Pin<Box<dyn Future<Output = ()>>> {
    let future = async {
        event!(Level::INFO, at = "body");
    };
    Box::pin(future)
}

#[test]
fn unrecognised_shape_is_instrumented_the_ordinary_way() {
    let ((), lines) = build_then_run(bound_then_pinned);
    assert_eq!(
        lines,
        [
            "new bound_then_pinned",
            "enter bound_then_pinned",
            "exit bound_then_pinned",
            "close bound_then_pinned",
            "event INFO at=built @-",
            "event INFO at=body @-",
        ]
    );
}

#[instrument]
fn with_inner_attribute(a: u32) -> impl Future<Output = u32> {
    #![allow(unused_variables)]
    let unused = 1;
    async move { a }
}

#[test]
fn inner_attributes_of_a_rewritten_body_stay_in_the_body() {
    let (output, lines) = build_then_run(|| with_inner_attribute(3));
    assert_eq!(output, 3);
    assert_eq!(lines[0], "new with_inner_attribute a=3");
    assert_eq!(lines[1], "event INFO at=built @-");
}
