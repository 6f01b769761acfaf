//! Built twice, plain and with `--cfg instrumented`: the same errors, at
//! the same places.
#![allow(dead_code)]

#[cfg(instrumented)]
use kestrin::instrument;

// The closure takes no signature from the `impl Fn` in the result.
#[cfg_attr(instrumented, instrument(err))]
pub fn closure_in_result() -> Result<impl Fn(&str) -> &str, String> {
    Ok(|s| s)
}

// The value lacks the trait of the `impl Trait` it is returned as.
#[cfg_attr(instrumented, instrument(ret))]
pub fn not_display(a: u32) -> impl std::fmt::Display {
    let v = vec![a];
    v
}

#[cfg_attr(instrumented, instrument(err))]
pub fn not_display_in_result(a: u32) -> Result<impl std::fmt::Display, String> {
    if a == 0 {
        return Err("zero".into());
    }
    Ok(vec![a])
}

// A value at the tail of a unit function.
#[cfg_attr(instrumented, instrument(ret))]
pub fn unit_with_value(a: u32) {
    a
}

#[cfg_attr(instrumented, instrument(ret))]
pub async fn async_not_display(a: u32) -> impl std::fmt::Display {
    std::future::ready(()).await;
    vec![a]
}

#[cfg_attr(instrumented, instrument)]
pub async fn async_closure_in_result() -> Result<impl Fn(&str) -> &str, String> {
    std::future::ready(()).await;
    Ok(|s| s)
}

// A borrow error in an `async fn` that awaits names the place it borrows.
#[cfg_attr(instrumented, instrument(skip(v)))]
pub async fn borrowed_while_pushed(v: &mut Vec<u32>) -> u32 {
    let first = &v[0];
    v.push(1);
    std::future::ready(()).await;
    *first
}

// The returned future outlives the borrowed parameter: reported at the block.
#[cfg_attr(instrumented, instrument)]
pub fn future_outlives(x: &u32) -> impl std::future::Future<Output = u32> + 'static {
    async move { *x }
}
