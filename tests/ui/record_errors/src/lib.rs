//! Values that cannot be recorded: one error each, at the parameter or at
//! `ret`/`err`, saying how to fix it.
use kestrin::instrument;

pub struct Opaque;

pub mod own {
    pub struct String;
}

#[instrument]
pub fn param(kept: u8, secret: Opaque) -> u8 {
    let _ = secret;
    kept
}

#[instrument]
pub fn named_like_native(s: own::String) {
    let _ = s;
}

#[instrument(ret)]
pub fn ret_debug() -> Opaque {
    Opaque
}

#[instrument(ret(Display))]
pub fn ret_display() -> Vec<u8> {
    Vec::new()
}

#[instrument(err)]
pub fn err_display() -> Result<(), Vec<u8>> {
    Ok(())
}

#[instrument(err(Debug))]
pub fn err_debug() -> Result<(), Opaque> {
    Ok(())
}
