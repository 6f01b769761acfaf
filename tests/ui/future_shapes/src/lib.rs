//! Functions that build a future in a `#![no_std]` crate with `alloc`: the
//! instrumented ones name the paths written here (no `std`), and give no
//! warning, also under clippy.
#![no_std]
#![deny(warnings)]
#![warn(clippy::items_after_statements)]

extern crate alloc;

use alloc::boxed::Box;
use alloc::string::String;
use core::future::Future;
use core::pin::Pin;

use kestrin::instrument;

#[instrument(ret)]
pub fn boxed(a: u32) -> Pin<Box<dyn Future<Output = u32> + Send>> {
    Box::pin(async move { a + 1 })
}

#[instrument(ret, err)]
pub fn by_path(fail: bool) -> Pin<Box<dyn Future<Output = Result<(), String>> + Send>> {
    alloc::boxed::Box::pin(async move {
        if fail {
            return Err(String::from("failed"));
        }
        Ok(())
    })
}

#[instrument(err(Debug), follows_from = causes)]
pub fn tail(causes: alloc::vec::Vec<kestrin::Id>, name: &str) -> impl Future<Output = Result<usize, String>> {
    let n = name.len();
    async move { Ok(n) }
}

#[instrument(ret)]
pub fn unit_output(a: u32) -> impl Future<Output = ()> + Send {
    async move {
        let _ = a;
    }
}

#[instrument]
pub fn with_items(a: u32) -> impl Future<Output = u32> {
    const STEP: u32 = 2;
    let b = a * STEP;
    async move { b }
}
