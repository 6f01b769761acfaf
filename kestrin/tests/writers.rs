//! Where lines go: writers given as values or functions, the test
//! harness's capture, the non-blocking writer under load and when full,
//! and the rolling file writer over a clock the test moves.

mod common;

use common::Buffer;

use std::io::{self, Write};
use std::process::Command;
use std::sync::atomic::{AtomicU64, Ordering};
use std::sync::{mpsc, Arc, Mutex};
use std::time::{Duration, UNIX_EPOCH};

use kestrin::dispatch::with_default;
use kestrin::fmt::{builder, non_blocking, LineSink, NonBlockingBuilder, RollingFile, Rotation};
use kestrin::{info, Level};

/// Runs `f` on a thread of its own and fails when it has not finished in
/// thirty seconds, instead of hanging the test run.
fn within_watchdog<R: Send + 'static>(f: impl FnOnce() -> R + Send + 'static) -> R {
    let (done, wait) = mpsc::channel();
    std::thread::spawn(move || {
        let _ = done.send(f());
    });
    wait.recv_timeout(Duration::from_secs(30))
        .expect("deadlock or endless loop: no result after thirty seconds")
}

fn quiet() -> kestrin::fmt::Builder {
    builder()
        .with_filter(Level::INFO)
        .with_time(false)
        .with_span_events(kestrin::fmt::SpanEvents::NONE)
}

#[test]
fn writers_as_values_functions_and_closures() {
    // These compile: a function making a writer, a writer value.
    let _ = quiet().with_writer(std::io::stderr).finish();
    let _ = quiet().with_writer(std::io::stdout()).finish();
    let buffer = Buffer::default();
    let made = Arc::new(AtomicU64::new(0));
    let subscriber = {
        let (buffer, made) = (buffer.clone(), Arc::clone(&made));
        quiet()
            .with_writer(move || {
                made.fetch_add(1, Ordering::Relaxed);
                buffer.clone()
            })
            .finish()
    };
    with_default(subscriber, || {
        info!(target: "t", "one");
        info!(target: "t", "two");
    });
    assert_eq!(buffer.lines(), [" INFO t: one", " INFO t: two"]);
    // One writer per line.
    assert_eq!(made.load(Ordering::Relaxed), 2);
}

/// A writer that fails every write.
struct Broken;

impl Write for Broken {
    fn write(&mut self, _: &[u8]) -> io::Result<usize> {
        Err(io::Error::new(io::ErrorKind::Other, "broken"))
    }
    fn flush(&mut self) -> io::Result<()> {
        Ok(())
    }
}

#[test]
fn lines_a_writer_refuses_are_counted() {
    let before = kestrin::fmt::dropped().write_failed;
    with_default(quiet().with_writer(Broken).finish(), || {
        for n in 0..5 {
            info!(target: "t", n);
        }
    });
    // Other tests of this binary may drop lines too: at least ours.
    assert!(kestrin::fmt::dropped().write_failed >= before + 5);
}

/// Set in the child process: log through the test writer.
const CHILD: &str = "KESTRIN_TEST_WRITER_CHILD";

#[test]
fn child_logs_through_the_test_writer() {
    if std::env::var_os(CHILD).is_none() {
        return;
    }
    with_default(quiet().with_test_writer().finish(), || {
        info!(target: "t", "captured line")
    });
    if std::env::var_os("KESTRIN_TEST_WRITER_FAIL").is_some() {
        panic!("failing on purpose");
    }
}

#[test]
fn the_test_writer_goes_through_the_harness_capture() {
    let run = |extra: &[&str], fail: bool| {
        let mut command = Command::new(std::env::current_exe().unwrap());
        command
            .args(["child_logs_through_the_test_writer", "--exact", "--test-threads=1"])
            .args(extra)
            .env(CHILD, "1");
        if fail {
            command.env("KESTRIN_TEST_WRITER_FAIL", "1");
        }
        let output = command.output().unwrap();
        assert_eq!(output.status.success(), !fail);
        String::from_utf8_lossy(&output.stdout).into_owned()
    };
    // A passing test shows nothing; a failing one, or --nocapture, shows
    // the line.
    assert!(!run(&[], false).contains("captured line"));
    assert!(run(&[], true).contains(" INFO t: captured line"));
    assert!(run(&["--nocapture"], false).contains(" INFO t: captured line"));
}

/// A sink that keeps lines, slowly.
#[derive(Clone, Default)]
struct Slow(Arc<Mutex<Vec<String>>>);

impl LineSink for Slow {
    fn write_line(&self, line: &[u8]) -> io::Result<()> {
        std::thread::sleep(Duration::from_micros(5));
        self.0.lock().unwrap().push(String::from_utf8(line.to_vec()).unwrap());
        Ok(())
    }
}

#[test]
fn a_waiting_non_blocking_writer_loses_nothing_under_load() {
    const THREADS: usize = 8;
    const LINES: usize = 2_000;
    let sink = Slow::default();
    let lines = {
        let sink = sink.clone();
        within_watchdog(move || {
            let (writer, guard) = NonBlockingBuilder::default()
                .capacity(16)
                .lossy(false)
                .finish(sink.clone());
            let dispatch = kestrin::dispatch::Dispatch::new(quiet().with_writer(writer.clone()).finish());
            std::thread::scope(|scope| {
                for thread in 0..THREADS {
                    let dispatch = dispatch.clone();
                    scope.spawn(move || {
                        kestrin::dispatch::with_dispatch(&dispatch, || {
                            for line in 0..LINES {
                                info!(target: "t", thread, line);
                            }
                        })
                    });
                }
            });
            assert_eq!(writer.dropped_lines(), 0);
            drop(guard);
            let lines = sink.0.lock().unwrap().clone();
            lines
        })
    };
    assert_eq!(lines.len(), THREADS * LINES);
    // Each thread's lines in its own order.
    for thread in 0..THREADS {
        let mine: Vec<usize> = lines
            .iter()
            .filter_map(|l| {
                let rest = l.strip_prefix(&format!(" INFO t: thread={thread} line="))?;
                rest.trim_end().parse().ok()
            })
            .collect();
        assert_eq!(mine, (0..LINES).collect::<Vec<_>>());
    }
}

/// A sink whose first write waits until the test lets it go.
struct Held {
    release: Mutex<Option<mpsc::Receiver<()>>>,
    written: Arc<AtomicU64>,
}

impl LineSink for Held {
    fn write_line(&self, _: &[u8]) -> io::Result<()> {
        if let Some(release) = self.release.lock().unwrap().take() {
            let _ = release.recv();
        }
        self.written.fetch_add(1, Ordering::Relaxed);
        Ok(())
    }
}

#[test]
fn a_full_queue_drops_and_counts_lines() {
    const SENT: u64 = 1_000;
    let (release, held) = mpsc::channel();
    let written = Arc::new(AtomicU64::new(0));
    let sink = Held {
        release: Mutex::new(Some(held)),
        written: Arc::clone(&written),
    };
    let before = kestrin::fmt::dropped().queue_full;
    let (writer, guard) = NonBlockingBuilder::default().capacity(2).finish(sink);
    with_default(quiet().with_writer(writer.clone()).finish(), || {
        for n in 0..SENT {
            info!(target: "t", n);
        }
    });
    release.send(()).unwrap();
    drop(guard);
    let dropped = writer.dropped_lines();
    assert_eq!(written.load(Ordering::Relaxed) + dropped, SENT);
    // The worker holds at most one batch (the queue's capacity), the queue
    // at most its capacity.
    assert!(dropped >= SENT - 4, "{dropped}");
    assert!(kestrin::fmt::dropped().queue_full >= before + dropped);
    // After the guard, lines are dropped, not lost silently.
    let _ = writer.write_line(b"late\n");
    assert_eq!(writer.dropped_lines(), dropped + 1);
}

#[test]
fn the_guard_writes_every_queued_line_to_a_file() {
    let dir = temp_dir("guard");
    let path = dir.join("all.log");
    let file = std::fs::File::create(&path).unwrap();
    let (writer, guard) = non_blocking(file);
    with_default(quiet().with_writer(writer).finish(), || {
        for n in 0..10_000 {
            info!(target: "t", n);
        }
    });
    drop(guard);
    let text = std::fs::read_to_string(&path).unwrap();
    assert_eq!(text.lines().count(), 10_000);
    assert_eq!(text.lines().last(), Some(" INFO t: n=9999"));
}

fn temp_dir(name: &str) -> std::path::PathBuf {
    let dir = std::env::temp_dir().join(format!("kestrin-writers-{}-{name}", std::process::id()));
    let _ = std::fs::remove_dir_all(&dir);
    std::fs::create_dir_all(&dir).unwrap();
    dir
}

#[test]
fn rolling_files_follow_the_clock() {
    // 2026-05-04T09:30:12Z, then later moments, with what each rotation
    // names its file.
    let start = 1_777_887_012u64;
    let moments = [0u64, 30, 48, 60 * 40, 3_600 * 15, 86_400 * 3 + 1];
    let table: [(Rotation, &[&str]); 4] = [
        (
            Rotation::Minutely,
            &[
                "app.log.2026-05-04-09-30",
                "app.log.2026-05-04-09-30",
                "app.log.2026-05-04-09-31",
                "app.log.2026-05-04-10-10",
                "app.log.2026-05-05-00-30",
                "app.log.2026-05-07-09-30",
            ],
        ),
        (
            Rotation::Hourly,
            &[
                "app.log.2026-05-04-09",
                "app.log.2026-05-04-09",
                "app.log.2026-05-04-09",
                "app.log.2026-05-04-10",
                "app.log.2026-05-05-00",
                "app.log.2026-05-07-09",
            ],
        ),
        (
            Rotation::Daily,
            &[
                "app.log.2026-05-04",
                "app.log.2026-05-04",
                "app.log.2026-05-04",
                "app.log.2026-05-04",
                "app.log.2026-05-05",
                "app.log.2026-05-07",
            ],
        ),
        (Rotation::Never, &["app.log"; 6]),
    ];
    for (rotation, names) in table {
        let dir = temp_dir(&format!("{rotation:?}"));
        let now = Arc::new(AtomicU64::new(start));
        let clock = {
            let now = Arc::clone(&now);
            move || UNIX_EPOCH + Duration::from_secs(now.load(Ordering::Relaxed))
        };
        let writer = RollingFile::new(rotation, &dir, "app.log").with_clock(clock);
        let subscriber = quiet().with_writer(writer).finish();
        with_default(subscriber, || {
            for (index, offset) in moments.iter().enumerate() {
                now.store(start + offset, Ordering::Relaxed);
                info!(target: "t", index);
            }
        });
        // Each line in the file its moment names, in order.
        let mut expected: Vec<(String, Vec<String>)> = Vec::new();
        for (index, name) in names.iter().enumerate() {
            let line = format!(" INFO t: index={index}");
            match expected.iter_mut().find(|(n, _)| n == name) {
                Some((_, lines)) => lines.push(line),
                None => expected.push((name.to_string(), vec![line])),
            }
        }
        let mut found: Vec<String> = std::fs::read_dir(&dir)
            .unwrap()
            .map(|e| e.unwrap().file_name().into_string().unwrap())
            .collect();
        found.sort();
        let mut names: Vec<String> = expected.iter().map(|(n, _)| n.clone()).collect();
        names.sort();
        assert_eq!(found, names, "{rotation:?}");
        for (name, lines) in expected {
            let text = std::fs::read_to_string(dir.join(&name)).unwrap();
            assert_eq!(text.lines().collect::<Vec<_>>(), lines, "{rotation:?} {name}");
        }
        let _ = std::fs::remove_dir_all(&dir);
    }
    // A directory that cannot be made drops the line, and the next one
    // tries again.
    let blocker = temp_dir("blocked").join("file");
    std::fs::write(&blocker, "").unwrap();
    let writer = RollingFile::new(Rotation::Never, blocker.join("sub"), "x");
    assert!(writer.write_line(b"line\n").is_err());
}

/// A sink that logs each time it writes.
#[derive(Clone, Default)]
struct Chatty(Arc<Mutex<Vec<String>>>);

impl LineSink for Chatty {
    fn write_line(&self, line: &[u8]) -> io::Result<()> {
        info!(target: "t", "from the sink");
        self.0.lock().unwrap().push(String::from_utf8(line.to_vec()).unwrap());
        Ok(())
    }
}

#[test]
fn a_sink_that_logs_behind_a_full_waiting_queue_neither_hangs_nor_loops() {
    let sink = Chatty::default();
    let lines = {
        let sink = sink.clone();
        within_watchdog(move || {
            let (writer, guard) = NonBlockingBuilder::default()
                .capacity(1)
                .lossy(false)
                .finish(sink.clone());
            let dispatch =
                kestrin::dispatch::Dispatch::new(quiet().with_writer(writer.clone()).finish());
            // What the worker thread logs comes back to the same writer (the
            // only test of this binary with a global subscriber).
            kestrin::dispatch::set_global_default(quiet().with_writer(writer).finish()).unwrap();
            kestrin::dispatch::with_dispatch(&dispatch, || {
                for n in 0..100 {
                    info!(target: "t", n);
                }
            });
            drop(guard);
            let lines = sink.0.lock().unwrap().clone();
            lines
        })
    };
    assert_eq!(lines.len(), 100);
    assert!(lines.iter().all(|line| !line.contains("from the sink")));
}
