//! The text subscriber: line format, time, colour, span lines, and calls
//! that come back into it while it prints.

mod common;

use common::Buffer;

use std::io::{self, Write};
use std::sync::mpsc;
use std::time::{Duration, SystemTime, UNIX_EPOCH};

use kestrin::dispatch::with_default;
use kestrin::fmt::{builder, Builder, FmtSubscriber, SpanEvents};
use kestrin::{event, info, span, warn, Id, Level};


/// 2026-05-04T09:30:12.084511Z
fn fixed_clock() -> SystemTime {
    UNIX_EPOCH + Duration::new(1_777_887_012, 84_511_000)
}

/// What `f` prints through the subscriber `configure` makes, with a fixed
/// clock, no colour and no span lines unless `configure` says otherwise.
fn printed(configure: impl FnOnce(Builder) -> Builder, f: impl FnOnce()) -> Vec<String> {
    let buffer = Buffer::default();
    let base = builder()
        .with_writer(buffer.clone())
        .with_filter(Level::INFO)
        .with_clock(fixed_clock)
        .with_ansi(false)
        .with_span_events(SpanEvents::NONE);
    with_default(configure(base).finish(), f);
    buffer.lines()
}

/// Runs `f` on a thread of its own and fails when it has not finished in
/// ten seconds, instead of hanging the test run.
fn within_watchdog<R: Send + 'static>(f: impl FnOnce() -> R + Send + 'static) -> R {
    let (done, wait) = mpsc::channel();
    std::thread::spawn(move || {
        let _ = done.send(f());
    });
    wait.recv_timeout(Duration::from_secs(10))
        .expect("deadlock or endless loop: no result after ten seconds")
}

#[test]
fn event_lines_carry_time_level_span_chain_target_message_and_fields() {
    let lines = printed(
        |b| b,
        || {
            let outer = span!(target: "my_crate", Level::INFO, "outer", a = 1u8);
            let _outer = outer.enter();
            let inner = span!(target: "my_crate", Level::INFO, "inner", b = "x", later = kestrin::field::Empty);
            inner.in_scope(|| {
                event!(target: "my_crate", Level::INFO, return = 5u8);
                warn!(target: "my_crate", d = ?vec![1], e = %"shown", "retrying {}", "now");
            });
            inner.record("later", true);
            inner.in_scope(|| info!(target: "my_crate::db", "recorded later"));
            drop(inner);
            event!(parent: None, Level::ERROR, root = true);
            info!(target: "t");
            span!(Level::DEBUG, "filtered", never = 1u8);
            event!(Level::DEBUG, never = 1u8);
        },
    );
    let module = module_path!();
    let time = "2026-05-04T09:30:12.084511Z";
    assert_eq!(
        lines,
        vec![
            format!("{time}  INFO outer{{a=1}}:inner{{b=\"x\"}}: my_crate: return=5"),
            format!("{time}  WARN outer{{a=1}}:inner{{b=\"x\"}}: my_crate: retrying now d=[1] e=shown"),
            format!("{time}  INFO outer{{a=1}}:inner{{b=\"x\" later=true}}: my_crate::db: recorded later"),
            format!("{time} ERROR {module}: root=true"),
            format!("{time}  INFO outer{{a=1}}: t:"),
        ]
    );
}

#[test]
fn time_and_thread_names_are_optional() {
    let lines = printed(
        |b| b.with_time(false).with_thread_names(true),
        || {
            info!(target: "t", "here");
            std::thread::Builder::new()
                .name("worker".into())
                .spawn(kestrin::thread::carry(|| info!(target: "t", "there")))
                .unwrap()
                .join()
                .unwrap();
        },
    );
    let here = std::thread::current();
    let name = here
        .name()
        .map_or_else(|| format!("{:?}", here.id()), str::to_owned);
    assert_eq!(
        lines,
        [
            format!(" INFO {name} t: here"),
            " INFO worker t: there".to_owned()
        ]
    );
}

#[test]
fn the_system_clock_gives_utc_timestamps() {
    let buffer = Buffer::default();
    let subscriber = FmtSubscriber::new(Level::INFO, buffer.clone());
    let before = SystemTime::now();
    with_default(subscriber, || info!(target: "t", "now"));
    let after = SystemTime::now();
    let lines = buffer.lines();
    let (stamp, rest) = lines[0].split_once(' ').unwrap();
    assert_eq!(rest, " INFO t: now");
    // Fixed-width text orders like the times themselves.
    let (low, high) = (kestrin::fmt::rfc3339(before), kestrin::fmt::rfc3339(after));
    assert!(
        low.as_str() <= stamp && stamp <= high.as_str(),
        "{low} <= {stamp} <= {high}"
    );
}

#[test]
fn timestamps_follow_the_calendar() {
    let table: [(i64, u32, &str); 9] = [
        (0, 0, "1970-01-01T00:00:00.000000Z"),
        (951_782_400, 0, "2000-02-29T00:00:00.000000Z"),
        (951_868_799, 999_999, "2000-02-29T23:59:59.999999Z"),
        (1_709_251_199, 5, "2024-02-29T23:59:59.000005Z"),
        (4_107_542_400, 0, "2100-03-01T00:00:00.000000Z"),
        (4_102_444_799, 0, "2099-12-31T23:59:59.000000Z"),
        (253_402_300_799, 0, "9999-12-31T23:59:59.000000Z"),
        (-1, 0, "1969-12-31T23:59:59.000000Z"),
        (-86_400 * 365, 250_000, "1969-01-01T00:00:00.250000Z"),
    ];
    for (seconds, micros, expected) in table {
        let offset = Duration::new(seconds.unsigned_abs(), 0);
        let whole = if seconds >= 0 {
            UNIX_EPOCH + offset
        } else {
            UNIX_EPOCH - offset
        };
        let time = whole + Duration::from_micros(micros.into());
        assert_eq!(
            kestrin::fmt::rfc3339(time),
            expected,
            "{seconds}s {micros}µs"
        );
    }
    let durations = [
        (Duration::from_nanos(812), "812ns"),
        (Duration::from_nanos(4_213), "4.21µs"),
        (Duration::from_micros(17_500), "17.5ms"),
        (Duration::from_millis(203), "203ms"),
        (Duration::from_millis(2_030), "2.03s"),
    ];
    for (duration, expected) in durations {
        assert_eq!(kestrin::fmt::format_duration(duration), expected);
    }
}

#[test]
fn colour_only_when_asked() {
    let event = || event!(target: "t", Level::ERROR, n = 1u8);
    let coloured = printed(|b| b.with_ansi(true).with_time(false), event);
    assert_eq!(coloured, ["\x1b[31mERROR\x1b[0m \x1b[2mt\x1b[0m: n=1"]);
    let plain = printed(|b| b.with_time(false), event);
    assert_eq!(plain, ["ERROR t: n=1"]);
    // Another writer than stderr gets no colour unless asked.
    let buffer = Buffer::default();
    with_default(
        builder()
            .with_writer(buffer.clone())
            .with_time(false)
            .finish(),
        event,
    );
    assert_eq!(buffer.lines(), ["ERROR t: n=1"]);
}

#[test]
fn span_lines_on_request_with_busy_and_idle_time() {
    let lines = printed(
        |b| b.with_span_events(SpanEvents::FULL).with_time(false),
        || {
            let span = span!(target: "t", Level::INFO, "work", n = 1u8);
            span.in_scope(|| std::thread::sleep(Duration::from_millis(30)));
            std::thread::sleep(Duration::from_millis(30));
            span.in_scope(|| info!(target: "t", "inside"));
        },
    );
    assert_eq!(lines.len(), 3, "{lines:#?}");
    assert_eq!(lines[0], " INFO work{n=1}: t: new");
    assert_eq!(lines[1], " INFO work{n=1}: t: inside");
    let close = lines[2]
        .strip_prefix(" INFO work{n=1}: t: close time.busy=")
        .unwrap();
    let (busy, idle) = close.split_once(" time.idle=").unwrap();
    let millis = |text: &str| -> f64 {
        let number = text
            .strip_suffix("ms")
            .unwrap_or_else(|| panic!("{text} in ms"));
        number.parse().unwrap()
    };
    // Lower bounds only: a loaded machine makes both longer, never shorter.
    assert!(millis(busy) >= 29.0, "busy {busy}");
    assert!(millis(idle) >= 29.0, "idle {idle}");

    let close_only = printed(
        |b| b.with_span_events(SpanEvents::CLOSE).with_time(false),
        || drop(span!(target: "t", Level::INFO, "quick")),
    );
    assert_eq!(close_only.len(), 1);
    assert!(
        close_only[0].starts_with(" INFO quick: t: close time.busy=0ns time.idle="),
        "{close_only:?}"
    );
}

#[test]
fn span_events_values() {
    let table = [
        ("close", Ok(SpanEvents::CLOSE)),
        ("NEW", Ok(SpanEvents::NEW)),
        ("new, close", Ok(SpanEvents::FULL)),
        ("full", Ok(SpanEvents::FULL)),
        ("none", Ok(SpanEvents::NONE)),
        ("", Ok(SpanEvents::NONE)),
        ("exit", Err(())),
        ("close,enter", Err(())),
    ];
    for (text, expected) in table {
        let parsed = text.parse::<SpanEvents>().map_err(|_| ());
        assert_eq!(parsed, expected, "{text:?}");
    }
    let error = "close,enter".parse::<SpanEvents>().unwrap_err().to_string();
    assert!(
        error.contains("`close,enter`") && error.contains("`full`"),
        "{error}"
    );
}

/// A value whose `Debug` logs, as an instrumented `Debug::fmt` does.
struct Chatty;

impl std::fmt::Debug for Chatty {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        let span = span!(target: "t", Level::INFO, "inside_debug", depth = 1u8);
        let _entered = span.enter();
        info!(target: "t", "formatting");
        f.write_str("Chatty")
    }
}

#[test]
fn a_value_whose_debug_logs_is_printed_without_deadlock() {
    let lines = within_watchdog(|| {
        printed(
            |b| b.with_time(false).with_span_events(SpanEvents::CLOSE),
            || {
                let span = span!(target: "t", Level::INFO, "outer", value = ?Chatty);
                span.record("value", kestrin::field::debug(Chatty));
                span.in_scope(|| info!(target: "t", value = ?Chatty, "event"));
            },
        )
    });
    let events: Vec<_> = lines
        .iter()
        .filter(|line| !line.contains("close"))
        .collect();
    assert_eq!(events.len(), 4, "{lines:#?}");
    assert_eq!(events[0], " INFO inside_debug{depth=1}: t: formatting");
    assert_eq!(
        events[2],
        " INFO outer{value=Chatty}:inside_debug{depth=1}: t: formatting"
    );
    assert_eq!(
        events[3],
        " INFO outer{value=Chatty}: t: event value=Chatty"
    );
    assert_eq!(
        lines.iter().filter(|line| line.contains(" close ")).count(),
        4
    );
}

#[test]
fn parent_cycles_and_foreign_ids_end_the_chain() {
    let lines = within_watchdog(|| {
        printed(
            |b| b.with_time(false).with_span_events(SpanEvents::NEW),
            || {
                // The first span gets id 1: a parent id from elsewhere that
                // names the span itself.
                let own = span!(target: "t", parent: Id::from_u64(1), Level::INFO, "own");
                own.in_scope(|| info!(target: "t", "in own"));
                // Two spans naming each other, and an id nobody gave.
                let a = span!(target: "t", parent: Id::from_u64(3), Level::INFO, "a");
                let b = span!(target: "t", parent: &a, Level::INFO, "b");
                info!(target: "t", parent: &b, "in b");
                info!(target: "t", parent: Id::from_u64(99), "unknown parent");
                drop((own, a, b));
            },
        )
    });
    assert_eq!(
        lines,
        [
            " INFO own: t: new",
            " INFO own: t: in own",
            " INFO a: t: new",
            " INFO a:b: t: new",
            " INFO a:b: t: in b",
            " INFO t: unknown parent",
        ]
    );
}

/// A writer that logs while it writes.
struct LoggingWriter(Buffer);

impl Write for LoggingWriter {
    fn write(&mut self, bytes: &[u8]) -> io::Result<usize> {
        info!(target: "t", "from the writer");
        self.0.write(bytes)
    }
    fn flush(&mut self) -> io::Result<()> {
        Ok(())
    }
}

#[test]
fn lines_made_by_the_writer_itself_are_dropped() {
    let buffer = Buffer::default();
    let writer = LoggingWriter(buffer.clone());
    within_watchdog(move || {
        let subscriber = builder()
            .with_writer(writer)
            .with_filter(Level::INFO)
            .with_time(false)
            .finish();
        with_default(subscriber, || info!(target: "t", "once"));
    });
    assert_eq!(buffer.lines(), [" INFO t: once"]);
}

#[test]
fn threads_print_whole_lines_under_their_own_spans() {
    const THREADS: usize = 8;
    const ROUNDS: usize = 200;
    let lines = within_watchdog(|| {
        printed(
            |b| b.with_time(false).with_span_events(SpanEvents::CLOSE),
            || {
                std::thread::scope(|scope| {
                    for thread in 0..THREADS {
                        scope.spawn(kestrin::thread::carry(move || {
                            for round in 0..ROUNDS {
                                let span = span!(target: "t", Level::INFO, "work", thread);
                                let _entered = span.enter();
                                info!(target: "t", round, "from {thread}");
                            }
                        }));
                    }
                });
            },
        )
    });
    assert_eq!(lines.len(), THREADS * ROUNDS * 2);
    for line in &lines {
        let rest = line
            .strip_prefix(" INFO work{thread=")
            .unwrap_or_else(|| panic!("{line}"));
        let (thread, rest) = rest.split_once("}: t: ").unwrap();
        assert!(
            rest.starts_with(&format!("from {thread} round="))
                || rest.starts_with("close time.busy="),
            "{line}"
        );
    }
}

#[test]
fn file_and_line_of_the_call_site() {
    let line = line!() + 3;
    let lines = printed(
        |b| b.with_time(false).with_file(true).with_line_number(true),
        || info!(target: "t", "here"),
    );
    assert_eq!(lines, [format!(" INFO t: {}:{line}: here", file!())]);
    let line = line!() + 3;
    let lines = printed(
        |b| b.with_time(false).with_line_number(true).json(),
        || info!(target: "t", "here"),
    );
    let expected = format!(
        r#"{{"level":"INFO","target":"t","line":{line},"message":"here","fields":{{}},"spans":[]}}"#
    );
    assert_eq!(lines, [expected]);
}

#[test]
fn the_fmt_layer_shares_a_registry_with_its_own_filter() {
    use kestrin::filter::EnvFilter;
    use kestrin::registry::Layer;
    use std::sync::atomic::{AtomicUsize, Ordering};
    use std::sync::Arc;

    struct Count(Arc<AtomicUsize>);
    impl Layer for Count {
        fn on_event(&self, _: &kestrin::Event<'_>, _: kestrin::registry::Context<'_>) {
            self.0.fetch_add(1, Ordering::Relaxed);
        }
    }
    let buffer = Buffer::default();
    let counted = Arc::new(AtomicUsize::new(0));
    let filter: EnvFilter = "warn,[request]=debug".parse().unwrap();
    let subscriber = kestrin::registry()
        .with(
            kestrin::fmt::layer()
                .with_writer(buffer.clone())
                .with_time(false)
                .with_span_events(SpanEvents::NEW)
                .with_filter(filter),
        )
        .with(Count(Arc::clone(&counted)).with_filter(Level::TRACE));
    with_default(subscriber, || {
        kestrin::trace!(target: "t", "counted only");
        // A debug span that a span entry names is itself enabled.
        let request = span!(target: "t", Level::DEBUG, "request", n = 1u8);
        request.in_scope(|| {
            assert!(kestrin::level_enabled!(Level::DEBUG));
            kestrin::debug!(target: "t", "inside");
            kestrin::trace!(target: "t", "too verbose");
        });
        warn!(target: "t", "outside");
    });
    assert_eq!(
        buffer.lines(),
        [
            "DEBUG request{n=1}: t: new",
            "DEBUG request{n=1}: t: inside",
            " WARN t: outside",
        ]
    );
    assert_eq!(counted.load(Ordering::Relaxed), 4);
}

#[test]
fn a_span_the_filter_refused_leaves_the_chain_of_the_spans_it_kept() {
    let lines = printed(
        |b| b.with_time(false).with_filter("warn,app=info".parse::<kestrin::filter::EnvFilter>().unwrap()),
        || {
            let outer = span!(target: "app", Level::INFO, "outer");
            let _outer = outer.enter();
            let hidden = span!(target: "other", Level::INFO, "hidden");
            let _hidden = hidden.enter();
            info!(target: "app", "inside");
        },
    );
    assert_eq!(lines, [" INFO outer: app: inside"]);
}

#[test]
fn an_event_whose_parent_the_filter_refused_is_shown_in_that_parents_seen_ancestors() {
    use kestrin::registry::Layer;

    // A second layer sees every span, so that the debug span exists while
    // the fmt layer's filter refuses it.
    let buffer = Buffer::default();
    let subscriber = kestrin::registry()
        .with(
            kestrin::fmt::layer()
                .with_writer(buffer.clone())
                .with_time(false)
                .with_filter(Level::INFO),
        )
        .with(kestrin::fmt::layer().with_writer(io::sink()).with_filter(Level::TRACE));
    with_default(subscriber, || {
        let job = span!(target: "t", Level::INFO, "job", id = 1u8);
        let hidden = job.in_scope(|| span!(target: "t", Level::DEBUG, "hidden"));
        let unrelated = span!(target: "t", Level::INFO, "unrelated");
        let _unrelated = unrelated.enter();
        info!(target: "t", parent: &hidden, "explicit");
        hidden.in_scope(|| info!(target: "t", "entered"));
        info!(target: "t", "current");
    });
    assert_eq!(
        buffer.lines(),
        [
            " INFO job{id=1}: t: explicit",
            " INFO job{id=1}: t: entered",
            " INFO unrelated: t: current",
        ]
    );
}
