// The core reports an internal failure on every call (`kestrin-macros`
// built with `KESTRIN_SIMULATE_CORE_FAILURE`): each instrumented function
// becomes one compile error at its attribute, and nothing else is
// reported, neither a panic nor an error about the function that is gone.
use kestrin::instrument;

#[instrument]
pub fn plain() {}

#[instrument(level = "debug", fields(total = a + b), ret)]
pub fn with_arguments(a: u32, b: u32) -> u32 {
    a + b
}

pub struct S;

impl S {
    #[kestrin::instrument(skip(self))]
    pub async fn method(&self) {}
}
