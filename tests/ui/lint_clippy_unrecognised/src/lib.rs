//! An unrecognised argument under `cargo clippy -- -D warnings`: its
//! warning, made an error, and nothing else.
use kestrin::instrument;

#[instrument(bogus)]
pub fn f(a: u8) -> u8 {
    a
}
