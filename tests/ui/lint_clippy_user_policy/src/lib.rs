//! The crate's own clippy policy holds inside instrumented bodies: what it
//! allows stays allowed, what clippy reports in the body is still reported.
#![allow(clippy::suspicious_else_formatting)]

use kestrin::instrument;

#[instrument]
pub fn allowed(a: bool) -> u8 {
    let mut n = 0;
    if a {
        n += 1;
    } else
    {
        n += 2;
    }
    n
}

#[instrument(ret)]
pub fn own_closure_call(a: u8) -> u8 {
    (|| a + 1)()
}

#[instrument(ret)]
pub fn own_closure_call_early(a: u8) -> u8 {
    if a == 0 {
        return 0;
    }
    (|| a + 1)()
}
