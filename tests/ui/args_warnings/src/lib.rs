// Unrecognised arguments: one deprecation warning per token tree, at that
// token, and the function is still instrumented.
use kestrin::instrument;

#[instrument(foo = 1, ret)]
pub fn three(a: u32) -> u32 {
    a
}

#[instrument(foo(bar), level = "debug")]
pub fn two() {}

// Code that allows deprecation silences these warnings too: a lint
// attribute of the macro's own would collide with a `forbid` of the user's.
#[allow(deprecated)]
pub mod allowed {
    #[kestrin::instrument(bar)]
    pub fn one() {}
}

// A function that builds a future warns the same way.
#[instrument(baz)]
pub fn future() -> impl std::future::Future<Output = ()> {
    async {}
}
