//! `ret` and `err` on functions that return borrows, with and without early
//! returns, and `#[track_caller]` through the wrapping.
#![deny(warnings)]

mod common;

use common::{events, fields, only_span};
use kestrin::instrument;
use kestrin::testing::capture;
use kestrin::Level;
use std::collections::HashMap;
use std::panic::Location;

// The accessors twice: instrumented (`all()`), and as written without the
// attribute (`any()`), to compare the two.
macro_rules! counter {
    ($ty:ident, $on:meta) => {
        #[derive(Debug, Default)]
        struct $ty {
            hits: u32,
            by_key: HashMap<&'static str, u32>,
            items: Vec<u32>,
        }

        impl $ty {
            #[cfg_attr($on, instrument(ret, skip_all))]
            fn hits_mut(&mut self) -> &mut u32 {
                &mut self.hits
            }

            #[cfg_attr($on, instrument(ret, skip_all))]
            fn hits_mut_early(&mut self, first: bool) -> &mut u32 {
                if first {
                    return &mut self.hits;
                }
                &mut self.hits
            }

            #[cfg_attr($on, instrument(ret, skip(self)))]
            fn entry(&mut self, key: &'static str) -> &mut u32 {
                self.by_key.entry(key).or_insert(10)
            }

            #[cfg_attr($on, instrument(ret, skip_all))]
            fn first_mut(&mut self) -> Option<&mut u32> {
                self.items.first_mut()
            }

            #[cfg_attr($on, instrument(ret, err, skip(self)))]
            fn item_mut(&mut self, i: usize) -> Result<&mut u32, String> {
                let item = self.items.get_mut(i).ok_or(format!("no item {i}"))?;
                Ok(item)
            }

            #[cfg_attr($on, instrument(err, skip(self)))]
            fn item_mut_err_only(&mut self, i: usize) -> Result<&mut u32, String> {
                self.items.get_mut(i).ok_or_else(|| format!("no item {i}"))
            }

            #[cfg_attr($on, instrument(ret, skip_all))]
            fn hits_ref(&mut self) -> &u32 {
                self.hits += 1;
                &self.hits
            }
        }
    };
}
counter!(Counter, all());
counter!(PlainCounter, any());

#[instrument(ret)]
fn trimmed(s: &str) -> &str {
    s.trim()
}

// (what an accessor returned, the `ret`/`err` events it emitted), for the
// instrumented `Counter` or its plain copy.
macro_rules! accessor_cases {
    ($ty:ident) => {{
        let cases: Vec<(Box<dyn FnMut(&mut $ty) -> String>, &[(Level, &str, &str)])> = vec![
        (Box::new(|c| { *c.hits_mut() += 1; c.hits.to_string() }), &[(Level::INFO, "return", "0")]),
        (Box::new(|c| { *c.hits_mut_early(true) += 1; c.hits.to_string() }), &[(Level::INFO, "return", "1")]),
        (Box::new(|c| { *c.hits_mut_early(false) += 1; c.hits.to_string() }), &[(Level::INFO, "return", "2")]),
        (Box::new(|c| { *c.entry("k") += 1; c.by_key["k"].to_string() }), &[(Level::INFO, "return", "10")]),
        (Box::new(|c| { *c.first_mut().unwrap() += 1; c.items[0].to_string() }), &[(Level::INFO, "return", "Some(7)")]),
        (Box::new(|c| { *c.item_mut(1).unwrap() += 1; c.items[1].to_string() }), &[(Level::INFO, "return", "8")]),
        (Box::new(|c| c.item_mut(5).unwrap_err()), &[(Level::ERROR, "error", "no item 5")]),
        (Box::new(|c| c.item_mut_err_only(9).unwrap_err()), &[(Level::ERROR, "error", "no item 9")]),
        (Box::new(|c| { *c.item_mut_err_only(0).unwrap() = 1; c.items[0].to_string() }), &[]),
        (Box::new(|c| c.hits_ref().to_string()), &[(Level::INFO, "return", "4")]),
        ];
        cases
    }};
}

#[test]
fn borrowed_results_are_returned_and_recorded() {
    let mut c = Counter { items: vec![7, 8], ..Counter::default() };
    let cases = accessor_cases!(Counter);
    let expected_results = ["1", "2", "3", "11", "8", "9", "no item 5", "no item 9", "1", "4"];
    for ((mut case, expected_events), expected_result) in cases.into_iter().zip(expected_results) {
        let (result, recs) = capture(|| case(&mut c));
        assert_eq!(result, expected_result);
        let span = only_span(&recs).id;
        let want: Vec<_> = expected_events
            .iter()
            .map(|&(level, name, value)| (level, Some(span), fields(&[(name, value)])))
            .collect();
        assert_eq!(events(&recs), want);
    }
    // The same accessors without the attribute return the same values.
    let mut plain = PlainCounter { items: vec![7, 8], ..PlainCounter::default() };
    let plain_results: Vec<String> =
        accessor_cases!(PlainCounter).into_iter().map(|(mut case, _)| case(&mut plain)).collect();
    assert_eq!(plain_results, expected_results);
    let (s, recs) = capture(|| trimmed("  x "));
    assert_eq!(s, "x");
    assert_eq!(events(&recs)[0].2, fields(&[("return", "\"x\"")]));
}

#[track_caller]
#[instrument(ret)]
fn caller_line() -> u32 {
    Location::caller().line()
}

#[track_caller]
#[instrument(ret, err)]
fn caller_line_checked(ok: bool) -> Result<u32, u32> {
    let line = Location::caller().line();
    if ok { Ok(line) } else { Err(line) }
}

#[track_caller]
#[instrument(ret)]
fn caller_line_early(early: bool) -> u32 {
    if early {
        return Location::caller().line();
    }
    Location::caller().line()
}

#[track_caller]
#[instrument(err)]
fn caller_of_unwrap(v: Option<u8>) -> Result<u8, String> {
    Ok(v.unwrap())
}

#[test]
fn track_caller_still_names_the_callers_line() {
    let ((line, call_line), recs) = capture(|| (caller_line(), line!()));
    assert_eq!(line, call_line);
    assert_eq!(events(&recs)[0].2, fields(&[("return", &line.to_string())]));
    assert_eq!(caller_line_checked(true), Ok(line!()));
    assert_eq!(caller_line_early(true), line!());
    assert_eq!(caller_line_early(false), line!());
    assert_eq!(caller_line_checked(false), Err(line!()));
    // `unwrap` inside the body reports the caller's line too.
    let hook_line = std::sync::Arc::new(std::sync::Mutex::new(0));
    let seen = hook_line.clone();
    std::panic::set_hook(Box::new(move |info| {
        *seen.lock().unwrap() = info.location().map_or(0, |l| l.line());
    }));
    let call_line = line!(); let _ = std::panic::catch_unwind(|| caller_of_unwrap(None));
    let _ = std::panic::take_hook();
    assert_eq!(*hook_line.lock().unwrap(), call_line);
}

// `return` of the body itself, and `return`s of a nested function and
// closure, which end only those.
#[instrument(ret)]
fn own_returns(n: u32) -> u32 {
    for i in 0..n {
        if i == 3 {
            return i * 10;
        }
    }
    n
}

#[instrument(ret)]
fn nested_returns(n: u32) -> u32 {
    fn helper(v: u32) -> u32 {
        if v > 10 {
            return 10;
        }
        v
    }
    let add = |v: u32| -> u32 {
        if v == 0 {
            return 100;
        }
        v + 1
    };
    for i in 0..n {
        if i == 5 {
            return helper(i * 3);
        }
    }
    add(helper(n))
}

#[test]
fn early_returns_reach_the_event_wherever_they_are() {
    let cases: [(fn(u32) -> u32, u32, u32); 6] = [
        (own_returns, 2, 2),
        (own_returns, 9, 30),
        (nested_returns, 0, 100),
        (nested_returns, 3, 4),
        (nested_returns, 7, 10),
        (nested_returns, 20, 10),
    ];
    for (f, n, expected) in cases {
        let (got, recs) = capture(|| f(n));
        assert_eq!(got, expected, "n = {n}");
        assert_eq!(events(&recs)[0].2, fields(&[("return", &expected.to_string())]), "n = {n}");
    }
}
