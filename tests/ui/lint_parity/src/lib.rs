//! Checked twice with clippy, plain and with `--cfg instrumented`: the
//! diagnostics must be the same, at the same places.
#![warn(clippy::pedantic)]
#![allow(dead_code)]

#[cfg(instrumented)]
use kestrin::instrument;

fn fallible() -> Result<u32, String> {
    Ok(1)
}

// Bodies that never return.
#[cfg_attr(instrumented, instrument(ret))]
pub fn stub(a: u32) -> u32 {
    let _ = a;
    todo!()
}

#[cfg_attr(instrumented, instrument(ret, err))]
pub fn stub_result() -> Result<u32, String> {
    unimplemented!()
}

#[cfg_attr(instrumented, instrument(ret))]
pub fn exits() -> u32 {
    std::process::exit(1)
}

#[cfg_attr(instrumented, instrument(ret))]
pub fn serve() -> u32 {
    loop {}
}

#[cfg_attr(instrumented, instrument(err))]
pub fn fails(a: u32) -> Result<u32, String> {
    if a == 0 {
        return Err("zero".into());
    }
    panic!("not zero")
}

#[cfg_attr(instrumented, instrument(ret))]
pub async fn async_stub() -> u32 {
    todo!()
}

#[cfg_attr(instrumented, instrument(ret))]
pub async fn async_serve() -> u32 {
    std::future::ready(()).await;
    loop {}
}

#[cfg_attr(instrumented, instrument(ret, err))]
pub async fn async_fails(a: u32) -> Result<u32, String> {
    if a == 0 {
        return Err("zero".into());
    }
    std::future::ready(()).await;
    std::process::exit(1)
}

// Lints of the user's own code.
#[cfg_attr(instrumented, instrument)]
pub fn needless_return(a: u32) -> u32 {
    return a + 1;
}

#[cfg_attr(instrumented, instrument)]
pub fn no_semicolon(a: u32) {
    println!("{a}")
}

#[cfg_attr(instrumented, instrument(ret))]
pub fn no_semicolon_ret(a: u32) {
    println!("{a}")
}

#[cfg_attr(instrumented, instrument)]
pub fn by_value_plain(s: String) -> usize {
    s.len()
}

#[cfg_attr(instrumented, instrument)]
pub async fn unused_async(a: u32) -> u32 {
    a
}

#[cfg_attr(instrumented, instrument(err))]
pub fn panics(a: Option<u32>) -> Result<u32, String> {
    let n = fallible()?;
    Ok(a.unwrap() + n)
}

#[cfg_attr(instrumented, instrument(ret))]
pub fn semicolons(a: u32) -> u32 {
    let b = a + 1;;
    b
}

#[cfg_attr(instrumented, instrument(ret))]
#[expect(clippy::semicolon_if_nothing_returned)]
pub fn expected(a: u32) {
    println!("{a}")
}

#[cfg_attr(instrumented, instrument)]
fn wraps(a: u32) -> Option<u32> {
    Some(a)
}

#[cfg_attr(instrumented, instrument(level = "debug"))]
#[expect(clippy::needless_return)]
pub fn expected_return(a: u32) -> u32 {
    return a;
}

// Expectations of lints the wrapping hides from the compiler.
#[cfg_attr(instrumented, instrument(ret))]
#[expect(clippy::trivially_copy_pass_by_ref, clippy::unnecessary_wraps)]
fn wraps_ret(a: &u32) -> Option<u32> {
    Some(*a)
}

#[cfg_attr(instrumented, instrument(err))]
#[expect(clippy :: needless_return, clippy::unnecessary_wraps, reason = "as written")]
fn returns_ok(a: u32) -> Result<u32, String> {
    if a == 0 {
        return Ok(1);
    }
    return Ok(a);
}

#[cfg_attr(instrumented, instrument(ret, err))]
#[expect(clippy::needless_pass_by_value)]
fn by_value_closure(s: String) -> Result<usize, String> {
    let n = fallible()?;
    Ok(s.len() + n as usize)
}

#[cfg_attr(instrumented, instrument)]
#[expect(clippy::manual_async_fn)]
fn manual_async(a: u32) -> impl std::future::Future<Output = u32> {
    async move { a }
}

#[cfg_attr(instrumented, instrument)]
#[expect(clippy::needless_return)]
async fn async_return_plain(a: u32) -> u32 {
    std::future::ready(()).await;
    return a;
}

#[cfg_attr(instrumented, instrument(err))]
#[expect(clippy::needless_return)]
async fn async_return_closure(a: u32) -> Result<u32, String> {
    std::future::ready(()).await;
    let n = fallible()?;
    return Ok(a + n);
}

#[cfg_attr(instrumented, instrument(ret))]
#[expect(clippy::needless_return)]
async fn async_return(a: u32) -> u32 {
    std::future::ready(()).await;
    return a;
}

#[cfg_attr(instrumented, instrument(err))]
#[expect(clippy::pedantic)]
fn pedantic_closure(s: String) -> Result<usize, String> {
    let n = fallible()?;
    Ok(s.len() + n as usize)
}

// An expectation the function does not fulfil stays one.
#[cfg_attr(instrumented, instrument(ret))]
#[expect(clippy::unnecessary_wraps, clippy::needless_return, reason = "no return")]
fn unfulfilled(a: u32) -> Option<u32> {
    Some(a)
}

// The async block that runs an `async fn`'s body is linted as the body.
#[cfg_attr(instrumented, instrument)]
async fn async_needless_return(a: u32) -> u32 {
    std::future::ready(()).await;
    return a;
}

#[cfg_attr(instrumented, instrument(err))]
async fn async_needless_return_err(a: u32) -> Result<u32, String> {
    std::future::ready(()).await;
    let n = fallible()?;
    return Ok(a + n);
}

#[cfg_attr(instrumented, instrument)]
async fn async_awaits_only() {
    std::future::ready(()).await;
}

#[cfg_attr(instrumented, instrument)]
async fn async_awaits_value() -> u32 {
    std::future::ready(1).await
}

#[cfg_attr(instrumented, instrument(ret, err))]
fn closure_needless_return(a: u32) -> Result<u32, String> {
    let n = fallible()?;
    return Ok(a + n);
}

#[cfg_attr(instrumented, instrument(ret))]
#[cfg_attr(all(), expect(clippy::unnecessary_wraps))]
fn wraps_cfg_attr(a: u32) -> Option<u32> {
    Some(a)
}

#[cfg_attr(instrumented, instrument(ret))]
#[expect(clippy::manual_async_fn)]
fn manual_async_return(a: u32) -> impl std::future::Future<Output = u32> {
    async move {
        return a;
    }
}

// The forms of the span: fields that run code, fields that may leave
// early, a level path and a generic function, an `async fn` that awaits,
// and a `name` that is a constant's identifier.
fn helper() -> u32 {
    2
}

#[cfg_attr(instrumented, instrument(fields(k = helper())))]
pub fn call_field(a: u32) -> u32 {
    a
}

/// # Errors
/// Never.
#[cfg_attr(instrumented, instrument(fields(k = fallible()?)))]
pub fn early_field(a: u32) -> Result<u32, String> {
    fallible().map(|v| v + a)
}

#[cfg_attr(instrumented, instrument(level = kestrin::Level::DEBUG, target = "t", name = "n"))]
pub fn generic<T: std::fmt::Debug>(t: &T) -> String {
    format!("{t:?}")
}

#[cfg_attr(instrumented, instrument)]
pub async fn awaits(a: u32) -> u32 {
    std::future::ready(a).await
}

const NAME: &str = "named";

#[cfg_attr(instrumented, instrument(name = NAME))]
pub fn named(a: u32) -> u32 {
    a
}

// An `async fn` that awaits and returns a future: no
// `clippy::async_yields_async` (the plain function draws none); an async
// block of the user's own inside one still draws it.
#[cfg_attr(instrumented, instrument(ret))]
pub async fn yields_future(a: u32) -> std::future::Ready<u32> {
    std::future::ready(()).await;
    std::future::ready(a)
}

#[cfg_attr(instrumented, instrument(ret))]
pub async fn yields_future_early(a: u32) -> std::future::Ready<u32> {
    std::future::ready(()).await;
    if a == 0 {
        return std::future::ready(0);
    }
    std::future::ready(a)
}

#[cfg_attr(instrumented, instrument(ret))]
pub async fn inner_block_yields() -> u32 {
    let f = async { std::future::ready(1) };
    f.await.await
}

#[cfg_attr(instrumented, instrument)]
pub async fn yields_future_bare(a: u32) -> std::future::Ready<u32> {
    std::future::ready(()).await;
    std::future::ready(a)
}

#[cfg_attr(instrumented, instrument)]
pub async fn inner_block_yields_bare() -> u32 {
    let f = async { std::future::ready(1) };
    f.await.await
}

#[cfg_attr(instrumented, instrument)]
pub async fn async_serve_bare() -> u32 {
    std::future::ready(()).await;
    loop {}
}

// An awaiting `async fn` returning a future that may leave early, with no
// events, or with a macro of the crate's that may `return`: still no
// `clippy::async_yields_async`.
#[cfg_attr(instrumented, instrument)]
pub async fn yields_future_early_bare(a: u32) -> std::future::Ready<u32> {
    std::future::ready(()).await;
    if a == 0 {
        return std::future::ready(0);
    }
    std::future::ready(a)
}

macro_rules! zero_is_early {
    ($a:expr) => {
        if $a == 0 {
            return std::future::ready(0);
        }
    };
}

#[cfg_attr(instrumented, instrument(ret))]
pub async fn yields_future_macro(a: u32) -> std::future::Ready<u32> {
    std::future::ready(()).await;
    zero_is_early!(a);
    std::future::ready(a)
}

/// # Panics
/// Always.
#[cfg_attr(instrumented, instrument)]
pub async fn async_never() -> ! {
    std::future::ready(()).await;
    panic!("never")
}

/// # Panics
/// Always.
#[cfg_attr(instrumented, instrument(ret))]
pub async fn async_never_ret() -> ! {
    std::future::ready(()).await;
    panic!("never")
}

// A needless `return` where the body's other exits are its own `return`s.
#[cfg_attr(instrumented, instrument(ret))]
pub fn final_return(a: u32) -> u32 {
    if a == 0 {
        return 1;
    }
    return a;
}

#[cfg_attr(instrumented, instrument(ret))]
pub fn final_match_return(a: u32) -> u32 {
    if a == 1 {
        return 3;
    }
    match a {
        0 => return 1,
        _ => a,
    }
}

#[cfg_attr(instrumented, instrument(ret))]
pub async fn async_final_return(a: u32) -> u32 {
    std::future::ready(()).await;
    if a == 0 {
        return 1;
    }
    return a;
}

// The value's binding names none of the function's lifetimes: they stay
// elidable (`clippy::needless_lifetimes`) in each form.
#[cfg_attr(instrumented, instrument(ret))]
pub fn named_lifetime<'a>(s: &'a str) -> &'a str {
    s
}

#[cfg_attr(instrumented, instrument(ret))]
pub fn named_lifetime_early<'a>(s: &'a str, n: Option<u32>) -> Option<&'a str> {
    n?;
    Some(s)
}

// A `return` of a closure in the body needs no closure of the wrapping,
// which would move `v` and hide `clippy::needless_pass_by_value`.
#[cfg_attr(instrumented, instrument(ret))]
pub fn closure_return(v: Vec<u32>) -> u32 {
    let f = |x: u32| {
        if x > 3 {
            return 0;
        }
        x
    };
    v.iter().map(|&x| f(x)).sum()
}

// Lifetimes that elision would give: `clippy::needless_lifetimes`, also
// where the wrapping writes the return type inside the body.
#[cfg_attr(instrumented, instrument(ret))]
fn elidable<'a>(v: &'a [u8], i: usize) -> Option<&'a u8> {
    v.get(i)
}

#[cfg_attr(instrumented, instrument)]
async fn async_elidable<'a>(v: &'a [u8], i: usize) -> Option<&'a u8> {
    std::future::ready(()).await;
    v.get(i)
}
