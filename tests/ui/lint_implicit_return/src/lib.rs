//! A crate that writes every `return` (`clippy::implicit_return`): the
//! wrapping adds no implicit return of its own.
#![deny(clippy::implicit_return)]
#![allow(clippy::needless_return)]

use kestrin::instrument;

fn fallible() -> Result<u32, String> {
    return Ok(1);
}

#[instrument(ret)]
pub fn value(a: u32) -> u32 {
    return a + 1;
}

#[instrument(ret)]
pub fn early(a: u32) -> u32 {
    if a == 0 {
        return 0;
    }
    return a;
}

#[instrument(err)]
pub fn question(a: u32) -> Result<u32, String> {
    let n = fallible()?;
    return Ok(a + n);
}

#[instrument]
pub async fn awaits(a: u32) -> u32 {
    std::future::ready(()).await;
    return a;
}

#[instrument(ret, err)]
pub async fn awaits_question(a: u32) -> Result<u32, String> {
    std::future::ready(()).await;
    let n = fallible()?;
    return Ok(a + n);
}
