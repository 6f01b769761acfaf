//! What the expansion reads before it wraps a function: early exits hidden
//! in macros of the crate's own named like the standard library's, a body
//! that ends by discarding a future, and a misspelt argument. Each function
//! is written twice, instrumented and plain: both return the same, and the
//! instrumented one emits the events its value calls for.
#![deny(warnings)]

mod common;

use common::{events, new_spans};
use kestrin::testing::{block_on, capture, Record};
use kestrin::Level;

/// The events' fields as `key=value`, in order.
fn event_fields(records: &[Record]) -> Vec<String> {
    events(records)
        .into_iter()
        .flat_map(|(_, _, fields)| fields)
        .map(|(k, v)| format!("{k}={}", v.unwrap_or_default()))
        .collect()
}

// Macros of this module named like the standard library's, which leave the
// function they are called in. Their names shadow the prelude's here only.
mod own {
    macro_rules! assert {
        ($ok:expr, $err:expr) => {
            if !$ok {
                return Err($err);
            }
        };
    }

    macro_rules! todo {
        ($value:expr) => {
            return $value
        };
    }

    // Imported by `use` rather than in textual scope.
    macro_rules! leave_on_err {
        ($r:expr) => {
            $r?
        };
    }
    pub(crate) use leave_on_err as dbg;

    macro_rules! copies {
        ($m:ident, $on:meta) => {
            pub mod $m {
                use super::dbg;

                #[cfg_attr($on, kestrin::instrument(err))]
                pub fn checked(n: u32) -> Result<u32, String> {
                    assert!(n > 1, format!("{n} is too small"));
                    Ok(n)
                }

                #[cfg_attr($on, kestrin::instrument(err))]
                pub async fn checked_async(n: u32) -> Result<u32, String> {
                    assert!(n > 1, format!("{n} is too small"));
                    Ok(n)
                }

                #[cfg_attr($on, kestrin::instrument(ret))]
                pub fn stub(n: u32) -> u32 {
                    if n == 0 {
                        todo!(7);
                    }
                    n
                }

                #[cfg_attr($on, kestrin::instrument(ret, err))]
                pub fn parsed(s: &str) -> Result<u32, std::num::ParseIntError> {
                    let n: u32 = dbg!(s.parse());
                    Ok(n + 1)
                }

                // A standard macro by its full path: no exit of its own.
                #[cfg_attr($on, kestrin::instrument(ret))]
                pub fn counted(n: u32) -> usize {
                    ::std::assert!(n < 100);
                    ::std::vec![0; n as usize].len()
                }
            }
        };
    }
    copies!(instrumented, all());
    copies!(plain, any());
}

#[test]
fn a_crate_macro_named_like_a_std_one_may_return() {
    use own::{instrumented as i, plain as p};
    type Case = (Box<dyn Fn() -> String>, Box<dyn Fn() -> String>, &'static [&'static str]);
    let cases: Vec<Case> = vec![
        (Box::new(|| format!("{:?}", i::checked(0))), Box::new(|| format!("{:?}", p::checked(0))), &["error=0 is too small"]),
        (Box::new(|| format!("{:?}", i::checked(5))), Box::new(|| format!("{:?}", p::checked(5))), &[]),
        (Box::new(|| format!("{:?}", block_on(i::checked_async(1)))), Box::new(|| format!("{:?}", block_on(p::checked_async(1)))), &["error=1 is too small"]),
        (Box::new(|| format!("{:?}", i::stub(0))), Box::new(|| format!("{:?}", p::stub(0))), &["return=7"]),
        (Box::new(|| format!("{:?}", i::stub(3))), Box::new(|| format!("{:?}", p::stub(3))), &["return=3"]),
        (Box::new(|| format!("{:?}", i::parsed("x"))), Box::new(|| format!("{:?}", p::parsed("x"))), &["error=invalid digit found in string"]),
        (Box::new(|| format!("{:?}", i::parsed("4"))), Box::new(|| format!("{:?}", p::parsed("4"))), &["return=5"]),
        (Box::new(|| format!("{:?}", i::counted(3))), Box::new(|| format!("{:?}", p::counted(3))), &["return=3"]),
    ];
    for (n, (instrumented, plain, expected)) in cases.iter().enumerate() {
        let (value, records) = capture(instrumented);
        assert_eq!(value, plain(), "case {n}");
        assert_eq!(event_fields(&records), *expected, "case {n}: {value}");
    }
}

// A unit function whose last statement builds a future and drops it: the
// function returns `()`, and its span and `return` event are the call's.
macro_rules! discarding {
    ($m:ident, $on:meta) => {
        mod $m {

            #[cfg_attr($on, kestrin::instrument(ret))]
            #[allow(unused_must_use)]
            pub fn block(a: u32) {
                async move { a };
            }

            #[cfg_attr($on, kestrin::instrument(ret))]
            #[allow(unused_must_use)]
            pub fn pinned(a: u32) {
                Box::pin(async move { a });
            }
        }
    };
}
discarding!(discards, all());
discarding!(discards_plain, any());

#[test]
fn a_discarded_future_is_no_future_returned() {
    let cases: [(&str, fn(u32), fn(u32)); 2] = [
        ("block", discards::block, discards_plain::block),
        ("pinned", discards::pinned, discards_plain::pinned),
    ];
    for (name, instrumented, plain) in cases {
        let ((), records) = capture(|| instrumented(1));
        plain(1);
        let spans = new_spans(&records);
        assert_eq!(spans.len(), 1, "{name}: {records:?}");
        assert_eq!(spans[0].name, name);
        assert_eq!(event_fields(&records), ["return=()"], "{name}");
        assert_eq!(events(&records)[0].1, Some(spans[0].id), "{name}");
    }
}

// The value of a misspelt key is read with it: it neither names the span
// nor sets anything else. (The compiler warns at `levl`.)
#[allow(deprecated)]
#[kestrin::instrument(levl = "debug", ret)]
fn misspelt() -> u8 {
    2
}

#[test]
fn a_misspelt_key_keeps_its_value() {
    let (_, records) = capture(misspelt);
    let spans = new_spans(&records);
    assert_eq!((spans[0].name.as_str(), spans[0].level), ("misspelt", Level::INFO));
    assert_eq!(event_fields(&records), ["return=2"]);
}

// The exits of closures and items inside a body end those, not the body: a
// `#[track_caller]` function with `ret` keeps its caller's location (no
// closure of the wrapping is needed) and its own `return`s still reach the
// event.
macro_rules! nested_exits {
    ($m:ident, $on:meta) => {
        mod $m {
            #[track_caller]
            #[cfg_attr($on, kestrin::instrument(ret))]
            pub fn located(n: u8) -> (u8, u32) {
                let bump = |x: u8| -> Option<u8> {
                    if x > 200 {
                        return None;
                    }
                    x.checked_add(1)?.checked_add(1)
                };
                fn halve(x: u8) -> u8 {
                    return x / 2;
                }
                if n == 0 {
                    return (0, std::panic::Location::caller().line());
                }
                (bump(halve(n)).unwrap_or(0), std::panic::Location::caller().line())
            }
        }
    };
}
nested_exits!(nested, all());
nested_exits!(nested_plain, any());

#[test]
fn exits_of_nested_closures_and_items_keep_track_caller() {
    for n in [0, 9, 255] {
        let (value, records) = capture(|| nested::located(n));
        assert_eq!(value, (value.0, line!() - 1), "{n}");
        assert_eq!(value.0, nested_plain::located(n).0, "{n}");
        assert_eq!(event_fields(&records), [format!("return={value:?}")], "{n}");
    }
}
