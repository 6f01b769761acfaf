// A type error inside an instrumented body is reported where it was
// written: spans survive the round trip through the macro's core.
use kestrin::instrument;

#[instrument]
pub fn mistyped(n: u32) -> u32 {
    let text: &str = n;
    text.len() as u32
}

#[kestrin::instrument(level = "debug")]
pub fn returns_wrong() -> u32 {
    "not a number"
}
