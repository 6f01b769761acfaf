//! Two layers on one registry, each with its own filter: the text output at
//! `WARN`, and a layer that counts every span and event at `TRACE`. The
//! registry records what either wants; each layer sees only what its own
//! filter lets through.
//!
//! Run with `cargo run -p kestrin --example layers`.

use std::collections::BTreeMap;
use std::io::Write;
use std::sync::{Arc, Mutex};

use kestrin::registry::{Context, Layer};
use kestrin::{debug, info_span, trace, trace_span, warn, Attributes, Event, Id, Level, LevelFilter};

/// Counts spans and events per level.
#[derive(Clone, Default)]
struct Count(Arc<Mutex<BTreeMap<String, u64>>>);

impl Count {
    fn add(&self, what: &str, level: Level) {
        *self.0.lock().unwrap().entry(format!("{what} {level}")).or_default() += 1;
    }
}

impl Layer for Count {
    fn on_new_span(&self, attrs: &Attributes<'_>, _id: &Id, _ctx: Context<'_>) {
        self.add("span", attrs.level());
    }
    fn on_event(&self, event: &Event<'_>, _ctx: Context<'_>) {
        self.add("event", event.level());
    }
}

/// Some work: spans and events at several levels.
fn work() {
    let request = info_span!("request", id = 7u32);
    let _request = request.enter();
    for attempt in 0..3u32 {
        let _try = trace_span!("attempt", attempt).entered();
        trace!("connecting");
        debug!(attempt, "connected");
    }
    warn!(retries = 3u32, "slow upstream");
}

/// Runs `work` on the registry; returns the counts.
fn run(output: impl Write + Send + 'static) -> BTreeMap<String, u64> {
    let count = Count::default();
    let text = kestrin::fmt::builder()
        .with_writer(output)
        .with_time(false)
        .with_ansi(false)
        .with_filter(Level::TRACE)
        .finish();
    let subscriber = kestrin::registry()
        .with(text.with_filter(LevelFilter::WARN))
        .with(count.clone().with_filter(LevelFilter::TRACE));
    kestrin::dispatch::with_default(subscriber, work);
    let counts = count.0.lock().unwrap().clone();
    counts
}

fn main() {
    println!("text output, WARN and above:");
    let counts = run(std::io::stdout());
    println!("counted at TRACE:");
    for (what, n) in counts {
        println!("  {what}: {n}");
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[derive(Clone, Default)]
    struct Buffer(Arc<Mutex<Vec<u8>>>);

    impl Write for Buffer {
        fn write(&mut self, bytes: &[u8]) -> std::io::Result<usize> {
            self.0.lock().unwrap().extend_from_slice(bytes);
            Ok(bytes.len())
        }
        fn flush(&mut self) -> std::io::Result<()> {
            Ok(())
        }
    }

    #[test]
    fn the_text_shows_warnings_and_the_counter_sees_everything() {
        let buffer = Buffer::default();
        let counts = run(buffer.clone());
        let text = String::from_utf8(buffer.0.lock().unwrap().clone()).unwrap();
        // The request span is below WARN: the text layer never saw it.
        assert_eq!(text, " WARN layers: slow upstream retries=3\n");
        let expected: BTreeMap<String, u64> = [
            ("event DEBUG", 3),
            ("event TRACE", 3),
            ("event WARN", 1),
            ("span INFO", 1),
            ("span TRACE", 3),
        ]
        .into_iter()
        .map(|(what, n)| (what.to_owned(), n))
        .collect();
        assert_eq!(counts, expected);
    }
}
