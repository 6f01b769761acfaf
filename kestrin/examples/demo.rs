//! A small instrumented program: its spans and events are printed to
//! stderr by `kestrin::fmt`, each span with a close line giving the time it
//! was busy (entered) and idle. Run with `KESTRIN_LOG=debug` to see more,
//! or `KESTRIN_LOG=off,demo::pricing=debug` for the prices alone.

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

mod pricing {
    use kestrin::instrument;

    #[instrument(level = "debug", ret)]
    pub fn price(item: &str) -> u32 {
        item.len() as u32 * 3
    }
}

#[instrument(skip(order), fields(order.id = order.id, items = order.items.len()), ret, err)]
fn total(order: &Order, discount: u32) -> Result<u32, ShipError> {
    if order.items.is_empty() {
        return Err(ShipError::Empty);
    }
    let sum: u32 = order.items.iter().map(|i| pricing::price(i)).sum();
    kestrin::info!(sum, discount, "priced {} items", order.items.len());
    Ok(sum.saturating_sub(discount))
}

#[instrument(name = "ship", err(Debug))]
async fn ship(order: Order) -> Result<u32, ShipError> {
    let cost = total(&order, 2)?;
    // A suspension point: `ship` is polled more than once.
    kestrin::testing::yield_now().await;
    kestrin::info!(cost, "shipped");
    Ok(cost)
}

fn main() {
    // `kestrin::fmt::init()` alone prints events only; the demo shows when
    // each span closes too.
    kestrin::fmt::builder()
        .with_span_events(kestrin::fmt::SpanEvents::CLOSE)
        .init();
    let order = Order {
        id: 7,
        items: vec!["tea", "scones"],
    };
    let shipped = kestrin::testing::block_on(ship(order));
    let failed = kestrin::testing::block_on(ship(Order {
        id: 8,
        items: vec![],
    }));
    println!("shipped: {shipped:?}, failed: {failed:?}");
}
