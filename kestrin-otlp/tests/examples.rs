//! The examples, run as a user runs them, exporting to the test receiver.

mod common;

use std::path::PathBuf;
use std::process::Command;

use common::{watchdog, Collector, Span};

// `cargo test` builds the examples next to the test binaries.
fn example(name: &str) -> Command {
    let deps = std::env::current_exe().unwrap().parent().unwrap().to_path_buf();
    let path: PathBuf = deps.parent().unwrap().join("examples").join(name);
    assert!(path.exists(), "{} is not built", path.display());
    let mut cmd = Command::new(path);
    cmd.env_remove("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT").env_remove("OTEL_SERVICE_NAME");
    cmd
}

fn run(mut cmd: Command) -> String {
    let out = cmd.output().unwrap();
    assert!(out.status.success(), "{cmd:?}: {}", String::from_utf8_lossy(&out.stderr));
    String::from_utf8(out.stdout).unwrap()
}

fn service(span: &Span) -> String {
    common::attr(&span.resource, "service.name").unwrap().1
}

#[test]
fn export_example_sends_its_trace_structure() {
    watchdog(120, || {
        let collector = Collector::start();
        let mut cmd = example("export");
        cmd.env("OTEL_EXPORTER_OTLP_ENDPOINT", collector.base_url()).env("OTEL_SERVICE_NAME", "orders");
        assert_eq!(run(cmd), "exported=9 dropped=0 failed=0\n");
        let spans = collector.accepted_spans();
        let named = |n: &str| spans.iter().filter(|s| s.name == n).collect::<Vec<_>>();
        let batch = named("receive batch")[0];
        assert!(spans.iter().all(|s| service(s) == "orders"));
        let orders = named("order");
        assert_eq!(orders.len(), 2);
        for order in &orders {
            assert_eq!(order.parent_span_id, "");
            assert_eq!(order.links, [(batch.trace_id.clone(), batch.span_id.clone())]);
        }
        for checkout in named("checkout") {
            let order = orders.iter().find(|o| o.span_id == checkout.parent_span_id).expect("checkout under an order");
            assert_eq!(checkout.trace_id, order.trace_id);
            assert_eq!(checkout.kind, 2);
        }
        let failed: Vec<_> = named("reserve").into_iter().filter(|s| s.status.0 == 2).collect();
        assert_eq!(failed.len(), 1);
        assert_eq!(failed[0].status.1, "order 2 has an empty item");
        let prices = named("price");
        assert_eq!(prices.len(), 2);
        assert!(prices.iter().all(|p| p.events[0].attr("return").is_some()));
    });
}

#[test]
fn two_services_share_one_trace_across_processes() {
    watchdog(120, || {
        let collector = Collector::start();
        let mut cmd = example("two_services");
        cmd.env("OTEL_EXPORTER_OTLP_ENDPOINT", collector.base_url()).env("OTEL_EXPORTER_OTLP_PROTOCOL", "http/json");
        let out = run(cmd);
        assert_eq!(out, "server: exported=1 dropped=0 failed=0\nclient: exported=2 dropped=0 failed=0\n");
        let spans = collector.accepted_spans();
        let one = |n: &str| spans.iter().find(|s| s.name == n).unwrap_or_else(|| panic!("no {n} in {spans:?}"));
        let (client, call, handle) = (one("client"), one("call"), one("handle"));
        assert_eq!((service(client), service(call), service(handle)), ("frontend".into(), "frontend".into(), "greeter".into()));
        assert_eq!((call.kind, handle.kind), (3, 2));
        assert_eq!(call.parent_span_id, client.span_id);
        assert_eq!(handle.trace_id, client.trace_id, "the server joins the client's trace");
        assert_eq!(handle.parent_span_id, call.span_id, "as the child of the client's call");
        assert_eq!(handle.attr("http.method").unwrap().1, "POST");
    });
}
