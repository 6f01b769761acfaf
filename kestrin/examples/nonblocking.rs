//! A non-blocking writer in front of a file: logging threads hand lines to
//! a worker thread through a bounded queue; dropping the guard writes what
//! is queued and flushes. Prints how many lines the file holds after the
//! guard is dropped, and how many were dropped (none: the queue waits here
//! instead of dropping).
//!
//! `cargo run -p kestrin --example nonblocking`

use kestrin::fmt::NonBlockingBuilder;
use kestrin::{info, Level};

const THREADS: usize = 4;
const LINES: usize = 5_000;

fn main() {
    let path = std::env::temp_dir().join(format!("kestrin-nonblocking-{}.log", std::process::id()));
    let file = std::fs::File::create(&path).expect("create the log file");
    let (writer, guard) = NonBlockingBuilder::default()
        .capacity(1_024)
        .lossy(false)
        .finish(file);
    let subscriber = kestrin::fmt::builder()
        .with_writer(writer.clone())
        .with_filter(Level::INFO)
        .finish();
    let dispatch = kestrin::dispatch::Dispatch::new(subscriber);
    std::thread::scope(|scope| {
        for thread in 0..THREADS {
            let dispatch = dispatch.clone();
            scope.spawn(move || {
                kestrin::dispatch::with_dispatch(&dispatch, || {
                    for line in 0..LINES {
                        info!(thread, line, "working");
                    }
                })
            });
        }
    });
    drop(guard);
    let written = std::fs::read_to_string(&path).expect("read the log file");
    println!("{} lines sent", THREADS * LINES);
    println!("{} lines in {}", written.lines().count(), path.display());
    println!("{} lines dropped", writer.dropped_lines());
    let _ = std::fs::remove_file(&path);
}
