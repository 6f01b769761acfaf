// Unrecognised arguments: one deprecation warning per argument, at its
// first token, and the function is still instrumented. A key's `= value`
// or `(...)` is part of it.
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

// A misspelt key: one warning, at the key, with the name it was meant to
// be; its value is no argument of its own (the span keeps its name).
#[instrument(levl = "debug", ret)]
pub fn misspelt() -> u8 {
    1
}

// A value that is no expression is read up to the next comma; a `= value`
// after an argument that takes none is one unrecognised argument too.
#[instrument(foo = ?x "y", skip_all = "z", ret = "debug")]
pub fn odd_values(a: u32) -> u32 {
    a
}
