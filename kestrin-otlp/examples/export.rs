//! Exports the spans of a few instrumented functions to an OTLP/HTTP
//! collector, then prints the exporter's counts.
//!
//! ```sh
//! OTEL_EXPORTER_OTLP_ENDPOINT=http://localhost:4318 OTEL_SERVICE_NAME=orders \
//!     cargo run -p kestrin-otlp --example export
//! ```

use kestrin::{info, info_span, instrument};

#[derive(Debug)]
struct Order {
    id: u64,
    items: Vec<&'static str>,
}

#[instrument(ret)]
fn price(item: &str) -> u32 {
    item.len() as u32 * 100
}

#[instrument(err)]
fn reserve(order: &Order) -> Result<(), String> {
    if order.items.iter().any(|i| i.is_empty()) {
        return Err(format!("order {} has an empty item", order.id));
    }
    Ok(())
}

#[instrument(fields(otel.kind = "server", order.id = order.id))]
fn checkout(order: &Order) -> Result<u32, String> {
    reserve(order)?;
    let total = order.items.iter().map(|i| price(i)).sum();
    info!(total, "priced");
    Ok(total)
}

fn main() {
    let layer = kestrin_otlp::Builder::from_env().build().unwrap_or_else(|e| {
        eprintln!("{e}");
        std::process::exit(2)
    });
    let exporter = layer.exporter().clone();
    let guard = layer.guard();
    kestrin::registry().with(layer).init();

    let received = info_span!("receive batch");
    for (id, items) in [(1, vec!["tea", "scone"]), (2, vec!["jam", ""])] {
        let order = Order { id, items };
        // Each checkout is a root of its own trace, linked to the batch.
        let span = info_span!(parent: None, "order");
        span.follows_from(&received);
        let _ = span.in_scope(|| checkout(&order));
    }
    drop(received);

    drop(guard); // sends what is queued, within OTEL_BSP_EXPORT_TIMEOUT
    let stats = exporter.stats();
    println!("exported={} dropped={} failed={}", stats.exported, stats.dropped, stats.failed);
}
