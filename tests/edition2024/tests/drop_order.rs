//! Drop order in an edition-2024 crate: tail temporaries drop before the
//! body's locals, and a tail borrowing a local compiles.
#![deny(warnings)]

include!("../../behaviour/tests/common/drop_order.rs");

#[test]
fn drops_as_without_the_attribute() {
    check_drop_order();
}

// Tails that borrow a local through a temporary: valid in 2024 only, where
// the temporary drops before the local. Each form of the wrapping.
mod borrowing_tails {
    use kestrin::instrument;
    use std::cell::RefCell;
    use std::sync::Mutex;

    #[instrument]
    pub fn none(n: u32) -> usize {
        let c = RefCell::new(vec![n]);
        c.borrow().len()
    }

    #[instrument(ret)]
    pub fn ret(n: u32) -> usize {
        let c = RefCell::new(vec![n]);
        c.borrow().len()
    }

    #[instrument(ret)]
    pub fn labelled(n: u32) -> usize {
        if n == 0 {
            return 0;
        }
        let c = Mutex::new(vec![n]);
        c.lock().unwrap().len()
    }

    #[instrument(err)]
    pub fn question(n: u32) -> Result<usize, String> {
        super::ok()?;
        let c = RefCell::new(vec![n]);
        Ok(c.borrow().len())
    }

    #[instrument(ret)]
    pub fn matched(n: u32) -> usize {
        let c = RefCell::new(n);
        match *c.borrow() {
            0 => 0,
            _ => 1,
        }
    }

    #[instrument(ret, err)]
    pub async fn async_question(n: u32) -> Result<usize, String> {
        super::ok()?;
        let c = RefCell::new(vec![n]);
        Ok(c.borrow().len())
    }

    #[instrument]
    pub async fn async_none(n: u32) -> usize {
        let c = RefCell::new(vec![n]);
        c.borrow().len()
    }

    #[instrument]
    pub async fn async_awaits(n: u32) -> usize {
        std::future::ready(()).await;
        let c = RefCell::new(vec![n]);
        c.borrow().len()
    }

    #[instrument]
    pub async fn async_awaits_question(n: u32) -> Result<usize, String> {
        std::future::ready(()).await;
        super::ok()?;
        let c = RefCell::new(vec![n]);
        Ok(c.borrow().len())
    }

    #[instrument(err)]
    pub async fn async_awaits_question_err(n: u32) -> Result<usize, String> {
        std::future::ready(()).await;
        super::ok()?;
        let c = RefCell::new(vec![n]);
        Ok(c.borrow().len())
    }
}

// `if let` drops its scrutinee's temporaries before the `else` in 2024: the
// lock taken in the condition is free again there.
mod if_let_rescope {
    use kestrin::instrument;
    use std::sync::Mutex;

    pub fn plain(m: &Mutex<Option<u32>>) -> bool {
        if let Some(_) = *m.lock().unwrap() { false } else { m.try_lock().is_ok() }
    }

    #[instrument(ret)]
    pub fn ret(m: &Mutex<Option<u32>>) -> bool {
        if let Some(_) = *m.lock().unwrap() { false } else { m.try_lock().is_ok() }
    }

    #[instrument(err)]
    pub fn question(m: &Mutex<Option<u32>>) -> Result<bool, String> {
        super::ok()?;
        Ok(if let Some(_) = *m.lock().unwrap() { false } else { m.try_lock().is_ok() })
    }

    #[instrument(ret)]
    pub async fn awaits(m: &Mutex<Option<u32>>) -> bool {
        std::future::ready(()).await;
        if let Some(_) = *m.lock().unwrap() { false } else { m.try_lock().is_ok() }
    }
}

#[test]
fn if_let_frees_its_scrutinee_before_else() {
    use if_let_rescope::*;
    let m = std::sync::Mutex::new(None);
    assert!(plain(&m));
    assert!(ret(&m));
    assert_eq!(question(&m), Ok(true));
    assert!(block_on(awaits(&m)));
}

#[test]
fn tails_borrowing_locals_compile_and_run() {
    use borrowing_tails::*;
    assert_eq!(none(1) + ret(1) + labelled(1) + matched(1), 4);
    assert_eq!(question(1), Ok(1));
    assert_eq!(block_on(async_question(1)), Ok(1));
    assert_eq!(block_on(async_none(1)), 1);
    assert_eq!(block_on(async_awaits(1)), 1);
    assert_eq!(block_on(async_awaits_question(1)), Ok(1));
    assert_eq!(block_on(async_awaits_question_err(1)), Ok(1));
}
