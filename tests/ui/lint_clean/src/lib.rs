//! Instrumented lint-clean functions give no warning, also under clippy.
#![deny(warnings)]

use kestrin::instrument;

#[derive(Debug)]
pub struct S(pub u8);

impl S {
    #[instrument(ret)]
    pub fn get(&self) -> u8 {
        self.0
    }

    #[instrument(err, fields(inner = self.0))]
    pub fn check(&mut self, by: u8) -> Result<u8, String> {
        self.0 = self.0.checked_add(by).ok_or("overflow")?;
        Ok(self.0)
    }
}

#[instrument]
pub fn unit() {}

#[instrument(skip_all)]
pub fn never(code: i32) -> ! {
    std::process::exit(code)
}

#[instrument]
pub fn gated(#[cfg(any())] gone: u8, kept: u8) -> u8 {
    kept
}

#[instrument(level = "trace", ret, err(Debug))]
pub async fn fetch(id: u32) -> Result<u32, std::num::ParseIntError> {
    "7".parse::<u32>().map(|v| v + id)
}

#[instrument]
pub fn iter(n: u8) -> impl Iterator<Item = u8> {
    0..n
}

// Bodies on one line: the braces around them in the expansion are never
// the user's, so the compiler finds no braces of the user's to remove.
#[instrument]
pub fn five() -> u32 { 5 }

#[instrument(ret, err)]
pub fn five_ok() -> Result<u32, String> { Ok(5) }

#[instrument(ret)]
pub async fn five_later() -> u32 { 5 }
