//! An async program: two instrumented tasks run interleaved on a tiny
//! single-threaded executor written here (no dependencies). Each task's
//! events carry its own span, however the polls interleave, and each span
//! closes with the time it was busy (polled) and idle (waiting).
//!
//! Run with `cargo run -p kestrin --example async_tasks`.

use std::collections::VecDeque;
use std::future::Future;
use std::pin::Pin;
use std::sync::{Arc, Mutex};
use std::task::{Context, Poll, Wake, Waker};

use kestrin::{info, instrument};

/// Pending once, then ready: a point where the executor switches tasks.
fn yield_now() -> impl Future<Output = ()> {
    let mut yielded = false;
    std::future::poll_fn(move |cx| {
        if yielded {
            return Poll::Ready(());
        }
        yielded = true;
        cx.waker().wake_by_ref();
        Poll::Pending
    })
}

#[instrument]
async fn download(name: &'static str, steps: u32) -> usize {
    for step in 1..=steps {
        info!(step, "fetched part {step} of {name}");
        yield_now().await;
    }
    name.len() * steps as usize
}

type Task = Pin<Box<dyn Future<Output = ()>>>;

/// Runs tasks round-robin until all are done. A task is polled again once
/// it has woken itself; this program's tasks always do.
fn run(tasks: Vec<Task>) {
    struct Flag(Mutex<bool>);
    impl Wake for Flag {
        fn wake(self: Arc<Self>) {
            *self.0.lock().unwrap() = true;
        }
    }
    let mut queue: VecDeque<(Task, Arc<Flag>)> = tasks
        .into_iter()
        .map(|task| (task, Arc::new(Flag(Mutex::new(true)))))
        .collect();
    while let Some((mut task, flag)) = queue.pop_front() {
        if !std::mem::take(&mut *flag.0.lock().unwrap()) {
            queue.push_back((task, flag));
            continue;
        }
        let waker = Waker::from(flag.clone());
        if task
            .as_mut()
            .poll(&mut Context::from_waker(&waker))
            .is_pending()
        {
            queue.push_back((task, flag));
        }
    }
}

fn main() {
    kestrin::fmt::builder()
        .with_span_events(kestrin::fmt::SpanEvents::CLOSE)
        .init();
    run(vec![
        Box::pin(async {
            let bytes = download("logo.png", 2).await;
            info!(bytes, "saved");
        }),
        Box::pin(async {
            download("index.html", 3).await;
        }),
    ]);
}
