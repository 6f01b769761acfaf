//! Items of the user's named like what the wrapping binds or matches: the
//! events still come, and nothing stops compiling.
#![deny(warnings)]
#![allow(non_upper_case_globals, non_camel_case_types)]

mod common;

use common::events;
use kestrin::testing::capture;

mod constants {
    use kestrin::instrument;

    pub const x: u32 = 7;
    pub static e: &str = "static";
    #[allow(dead_code)]
    pub const cause: u8 = 0;

    #[instrument(ret, err)]
    pub fn both(n: u32) -> Result<u32, String> {
        if n == 0 {
            return Err("zero".into());
        }
        Ok(n + x)
    }

    #[instrument(err)]
    pub fn question(n: u32) -> Result<u32, String> {
        let v: u32 = n.checked_sub(1).ok_or_else(|| e.to_string())?;
        Ok(v)
    }
}

mod unit_structs {
    use kestrin::instrument;

    #[derive(Debug)]
    pub struct x;
    #[derive(Debug)]
    pub struct e;

    #[instrument(ret)]
    pub fn ret(n: u32) -> u32 {
        n
    }

    #[instrument(err)]
    pub async fn async_err(n: u32) -> Result<u32, String> {
        std::future::ready(()).await;
        if n == 0 {
            return Err(format!("{:?}{:?}", x, e));
        }
        Ok(n)
    }
}

mod variants {
    use kestrin::instrument;

    #[derive(Debug)]
    #[allow(dead_code)]
    pub enum Outcome {
        Ok(u32),
        Err(u32),
    }
    #[allow(unused_imports)]
    pub use Outcome::*;

    #[instrument(err)]
    pub fn fails() -> std::result::Result<u32, String> {
        std::result::Result::Err("failed".into())
    }
}

#[no_implicit_prelude]
mod no_prelude {
    #[::kestrin::instrument(ret, err)]
    pub fn fails(n: u32) -> ::core::result::Result<u32, u32> {
        if n == 0 {
            return ::core::result::Result::Err(n);
        }
        ::core::result::Result::Ok(n)
    }
}

fn error_events<R>(f: impl FnOnce() -> R) -> usize {
    let (_, records) = capture(f);
    events(&records)
        .iter()
        .filter(|(_, _, fields)| fields.iter().any(|(k, _)| k == "error"))
        .count()
}

#[test]
fn user_items_do_not_capture_the_bindings() {
    assert_eq!(error_events(|| constants::both(0)), 1);
    assert_eq!(error_events(|| constants::both(1)), 0);
    assert_eq!(constants::both(1), Ok(8));
    assert_eq!(error_events(|| constants::question(0)), 1);
    assert_eq!(unit_structs::ret(3), 3);
    assert_eq!(
        error_events(|| kestrin::testing::block_on(unit_structs::async_err(0))),
        1
    );
    assert_eq!(error_events(variants::fails), 1);
    assert_eq!(error_events(|| no_prelude::fails(0)), 1);
    assert_eq!(no_prelude::fails(2), Ok(2));
}
