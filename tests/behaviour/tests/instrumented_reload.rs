//! Instrumented functions under the global subscriber, whose interest in
//! each call site is kept in the function's own call site: a reload of the
//! filter holds at the next call, and a thread with a scoped subscriber is
//! asked there, whatever the global one answered. The only test of this
//! binary, since it installs the global subscriber.
#![deny(warnings)]

use std::sync::{Arc, Mutex};

use kestrin::filter::EnvFilter;
use kestrin::registry::{Context, Layer};
use kestrin::{instrument, Attributes, Id, Level};

#[derive(Clone, Default)]
struct Names(Arc<Mutex<Vec<String>>>);

impl Layer for Names {
    fn on_new_span(&self, attrs: &Attributes<'_>, _id: &Id, _ctx: Context<'_>) {
        self.0.lock().unwrap().push(attrs.name().to_owned());
    }
}

impl Names {
    fn take(&self) -> Vec<String> {
        std::mem::take(&mut self.0.lock().unwrap())
    }
}

#[instrument(target = "app::db")]
fn query(n: u32) -> u32 {
    n
}

#[instrument(target = "app::web", level = "debug")]
async fn serve() {}

#[instrument(target = "app::db", fields(rows = rows()))]
fn fetch() {}

fn rows() -> usize {
    3
}

fn call_all() {
    query(1);
    kestrin::testing::block_on(serve());
    fetch();
}

#[test]
fn a_reload_reaches_instrumented_functions_that_already_answered() {
    let names = Names::default();
    let (filter, handle) = EnvFilter::new(Level::WARN).reloadable();
    kestrin::registry().with(names.clone().with_filter(filter)).init();

    call_all();
    assert!(names.take().is_empty());

    handle.reload("warn,app::db=info".parse::<EnvFilter>().unwrap()).unwrap();
    call_all();
    assert_eq!(names.take(), ["query", "fetch"]);

    handle.reload("off,app::web=debug".parse::<EnvFilter>().unwrap()).unwrap();
    call_all();
    assert_eq!(names.take(), ["serve"]);

    // The global subscriber never wants `query` now; a scoped one does.
    let (_, records) = kestrin::testing::capture(call_all);
    let scoped: Vec<_> = records
        .iter()
        .filter_map(|r| match r {
            kestrin::testing::Record::NewSpan { name, .. } => Some(name.as_str()),
            _ => None,
        })
        .collect();
    assert_eq!(scoped, ["query", "serve", "fetch"]);
    assert!(names.take().is_empty());

    // And back on this thread without it, the cached answer again.
    call_all();
    assert_eq!(names.take(), ["serve"]);
}
