use kestrin::instrument;

#[instrument]
pub const fn constant() -> u8 {
    1
}

#[instrument(skip(a, missing))]
pub fn skipper(a: u8) -> u8 {
    a
}

#[instrument]
pub struct NotAFunction;

pub trait Tr {
    #[instrument]
    fn no_body(&self);
}

#[instrument(skip(gone))]
pub async fn async_skipper() {}
