//! An unrecognised argument under `#![forbid(deprecated)]`: the deprecation
//! of the warning constant is an error there, and nothing else is reported.
#![forbid(deprecated)]

use kestrin::instrument;

#[instrument(bogus)]
pub fn f(a: u8) -> u8 {
    a
}
