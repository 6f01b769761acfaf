//! The first program of the README, as the `src/main.rs` of a crate named
//! `hello`: `cargo run -p kestrin --example hello`.

use kestrin::{info, instrument};

#[instrument(ret)]
fn greet(name: &str) -> usize {
    info!("hello, {name}");
    name.len()
}

fn main() {
    kestrin::fmt::init();
    greet("ada");
}
