//! Drop order in an edition-2021 crate: tail temporaries drop after the
//! body's locals.
#![deny(warnings)]

include!("common/drop_order.rs");

#[test]
fn drops_as_without_the_attribute() {
    check_drop_order();
}
