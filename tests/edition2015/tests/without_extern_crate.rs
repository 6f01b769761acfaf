//! A 2015 crate that names kestrin through the extern prelude, with no
//! `extern crate`: there `::kestrin` would be a path from this crate's root,
//! so every path the expansion writes must resolve without one, also those
//! it reports at the user's `err`.
#![deny(warnings)]

#[kestrin::instrument(err)]
fn parse(s: &str) -> Result<u8, std::num::ParseIntError> {
    s.parse()
}

#[kestrin::instrument(ret, err(Debug))]
fn checked(x: u8) -> Result<u8, String> {
    let y = x.checked_add(1).ok_or("overflow".to_string())?;
    Ok(y)
}

#[test]
fn result_events_resolve_the_runtime_from_the_extern_prelude() {
    let (values, records) =
        kestrin::testing::capture(|| (parse("7"), parse("x").is_err(), checked(1), checked(255)));
    assert_eq!(values, (Ok(7), true, Ok(2), Err("overflow".to_string())));
    let events: Vec<String> = records
        .iter()
        .filter_map(|r| match *r {
            kestrin::testing::Record::Event { ref fields, .. } => Some(format!("{:?}", fields)),
            _ => None,
        })
        .collect();
    assert_eq!(events.len(), 3, "{:?}", events);
}
