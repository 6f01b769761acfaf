//! A small instrumented program: its spans and events are printed to
//! stderr by `kestrin::fmt`. Run with `KESTRIN_LOG=trace` to see more.

use kestrin::instrument;

#[derive(Debug)]
struct Order {
    id: u32,
    items: Vec<&'static str>,
}

#[derive(Debug)]
enum ShipError {
    Empty,
}

impl std::fmt::Display for ShipError {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        f.write_str("the order has no items")
    }
}

#[instrument(level = "debug", ret)]
fn price(item: &str) -> u32 {
    item.len() as u32 * 3
}

#[instrument(skip(order), fields(order.id = order.id, items = order.items.len()), ret, err)]
fn total(order: &Order, discount: u32) -> Result<u32, ShipError> {
    if order.items.is_empty() {
        return Err(ShipError::Empty);
    }
    let sum: u32 = order.items.iter().map(|i| price(i)).sum();
    kestrin::event!(kestrin::Level::INFO, sum, discount);
    Ok(sum.saturating_sub(discount))
}

#[instrument(name = "ship", err(Debug))]
async fn ship(order: Order) -> Result<u32, ShipError> {
    let cost = total(&order, 2)?;
    // A suspension point: `ship` is polled more than once.
    kestrin::testing::yield_now().await;
    kestrin::event!(kestrin::Level::INFO, message = "shipped", cost);
    Ok(cost)
}

fn main() {
    kestrin::fmt::init();
    let order = Order { id: 7, items: vec!["tea", "scones"] };
    let shipped = kestrin::testing::block_on(ship(order));
    let failed = kestrin::testing::block_on(ship(Order { id: 8, items: vec![] }));
    println!("shipped: {shipped:?}, failed: {failed:?}");
}
