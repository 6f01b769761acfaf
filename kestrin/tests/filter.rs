//! `KESTRIN_LOG` directives: what each value enables, and what a value that
//! does not parse changes (nothing but its own entry).

use kestrin::filter::Filter;
use kestrin::Level;

const T: Level = Level::TRACE;
const D: Level = Level::DEBUG;
const I: Level = Level::INFO;
const W: Level = Level::WARN;
const E: Level = Level::ERROR;

/// The most verbose level `filter` enables for `target`, `None` for off.
fn ceiling(filter: &Filter, target: &str) -> Option<Level> {
    [T, D, I, W, E]
        .into_iter()
        .find(|&level| filter.enabled(level, target))
}

#[test]
fn directives_table() {
    // (value, target, most verbose level enabled, entries that do not parse)
    let table: &[(&str, &str, Option<Level>, &[&str])] = &[
        ("", "app", Some(I), &[]),
        ("trace", "app", Some(T), &[]),
        ("DEBUG", "app::x", Some(D), &[]),
        (" Warn ", "app", Some(W), &[]),
        ("off", "app", None, &[]),
        ("OFF", "app", None, &[]),
        // A target and everything under it, and nothing that only starts
        // with the same letters.
        ("my_crate::db=trace", "my_crate::db", Some(T), &[]),
        ("my_crate::db=trace", "my_crate::db::pool", Some(T), &[]),
        ("my_crate::db=trace", "my_crate::dbx", Some(I), &[]),
        ("my_crate::db=trace", "my_crate", Some(I), &[]),
        ("my_crate::db=trace", "other::my_crate::db", Some(I), &[]),
        // The most specific entry wins, in whatever order written.
        (
            "my_crate::db=trace,my_crate=warn",
            "my_crate::db::pool",
            Some(T),
            &[],
        ),
        (
            "my_crate=warn,my_crate::db=trace",
            "my_crate::web",
            Some(W),
            &[],
        ),
        ("error,my_crate=debug", "my_crate", Some(D), &[]),
        ("error,my_crate=debug", "serde", Some(E), &[]),
        ("my_crate=debug,error", "serde", Some(E), &[]),
        ("off,my_crate=info", "my_crate::a::b", Some(I), &[]),
        ("off,my_crate=info", "other", None, &[]),
        ("debug,noisy=off", "noisy::deep", None, &[]),
        // The later of two equal entries wins.
        ("app=debug,app=error", "app", Some(E), &[]),
        ("trace,warn", "app", Some(W), &[]),
        // Spaces around entries and parts, empty entries.
        (" app = trace , ,warn,", "app", Some(T), &[]),
        ("app=TRACE", "app", Some(T), &[]),
        // Entries that do not parse are ignored and change nothing else.
        ("verbose", "app", Some(I), &["verbose"]),
        ("verbose,debug", "app", Some(D), &["verbose"]),
        ("app=loud,app::db=trace", "app::db", Some(T), &["app=loud"]),
        ("app=loud,app::db=trace", "app", Some(I), &["app=loud"]),
        ("=debug", "app", Some(I), &["=debug"]),
        ("app=", "app", Some(I), &["app="]),
        // A target or a span without a level: every level.
        ("app", "app::db", Some(T), &[]),
        ("app", "other", Some(I), &[]),
        ("warn,app::db", "app::db", Some(T), &[]),
        ("warn,app::db", "app", Some(W), &[]),
        ("Warning,app=debug", "app", Some(D), &["Warning"]),
        ("all", "app", Some(I), &["all"]),
        ("app:db", "app:db", Some(I), &["app:db"]),
        ("a=b=c,warn", "a", Some(W), &["a=b=c"]),
        // A span entry leaves targets outside the span alone.
        ("app[span]=trace,error", "app", Some(E), &[]),
        ("[span{a=1,b}]=trace", "app", Some(I), &[]),
        ("my app=trace", "my app", Some(I), &["my app=trace"]),
        // Targets that cannot be module paths.
        ("app:db=info,warn", "app:db", Some(W), &["app:db=info"]),
        ("app::=info", "app", Some(I), &["app::=info"]),
        ("::app=info", "app", Some(I), &["::app=info"]),
        ("my-app=trace", "my-app", Some(I), &["my-app=trace"]),
        ("2fa=trace", "app", Some(I), &["2fa=trace"]),
        ("ünï::cödé=debug", "ünï::cödé", Some(D), &[]),
        // Span entries of a form this filter does not have.
        ("app[]=trace", "app", Some(I), &["app[]=trace"]),
        ("[span=trace", "app", Some(I), &["[span=trace"]),
        ("[span{a=1]=trace", "app", Some(I), &["[span{a=1]=trace"]),
        ("[span{}x]=trace", "app", Some(I), &["[span{}x]=trace"]),
        ("[span{a b}]=trace", "app", Some(I), &["[span{a b}]=trace"]),
        ("5", "app", Some(I), &["5"]),
    ];
    for &(value, target, expected, bad) in table {
        let (filter, errors) = Filter::parse_lenient(value);
        assert_eq!(
            ceiling(&filter, target),
            expected,
            "KESTRIN_LOG={value:?}, target {target:?}"
        );
        let entries: Vec<_> = errors.iter().map(|e| e.entry()).collect();
        assert_eq!(entries, bad, "KESTRIN_LOG={value:?}");
        assert_eq!(value.parse::<Filter>().is_ok(), bad.is_empty(), "{value:?}");
    }
}

#[test]
fn the_report_names_the_entry_and_what_is_wrong_with_it() {
    let table = [
        (
            "info,verbose",
            "ignoring filter entry `verbose`: expected `LEVEL`, `TARGET=LEVEL` or \
             `TARGET[SPAN{FIELD=VALUE}]=LEVEL`, with `LEVEL` one of `trace`, `debug`, `info`, \
             `warn`, `error`, `off`",
        ),
        (
            "app:db=info",
            "ignoring filter entry `app:db=info`: `app:db` is not a module path (names joined by `::`)",
        ),
        (
            "my-app::db=debug",
            "ignoring filter entry `my-app::db=debug`: `my-app::db` is not a module path (names \
             joined by `::`); a crate's module path has `_` for `-`: `my_app::db`",
        ),
        // The entry comes from the environment: a control character in it
        // cannot start a line of its own.
        (
            "a\nb=info",
            "ignoring filter entry `a\\nb=info`: `a\\nb` is not a module path (names joined by `::`)",
        ),
    ];
    for (text, expected) in table {
        assert_eq!(text.parse::<Filter>().unwrap_err().to_string(), expected);
    }
}

#[test]
fn max_level_is_the_most_verbose_entry() {
    let table = [
        ("", Some(I)),
        ("warn", Some(W)),
        ("warn,app::db=trace", Some(T)),
        ("off,app=debug", Some(D)),
        ("off", None),
        ("trace,app=off", Some(T)),
        ("warn,[request]=trace", Some(T)),
        ("off,app[request{user=ada}]=debug", Some(D)),
    ];
    for (value, expected) in table {
        let filter: Filter = value.parse().unwrap();
        assert_eq!(filter.max_level(), expected, "{value:?}");
        // Written back in the syntax it parses from.
        assert_eq!(filter.to_string().parse::<Filter>().unwrap(), filter);
    }
}

#[test]
fn a_filter_serves_the_fmt_subscriber_and_its_level_hint() {
    let filter: Filter = "off,app::db=debug".parse().unwrap();
    let subscriber = kestrin::fmt::FmtSubscriber::new(filter, std::io::sink());
    use kestrin::Subscriber;
    assert_eq!(subscriber.max_level_hint(), D);
    assert!(subscriber.enabled(D, "app::db::pool"));
    assert!(!subscriber.enabled(E, "app"));
    kestrin::dispatch::with_default(subscriber, || {
        assert!(!kestrin::level_enabled!(Level::ERROR));
        assert!(kestrin::dispatch::enabled(D, "app::db"));
    });
}

mod common;

use std::sync::mpsc;
use std::time::Duration;

use common::Buffer;
use kestrin::dispatch::with_default;
use kestrin::filter::EnvFilter;
use kestrin::{debug, info_span, trace};

/// The messages that a fixed program prints under `filter`.
fn shown(filter: EnvFilter) -> Vec<String> {
    let buffer = Buffer::default();
    let subscriber = kestrin::fmt::builder()
        .with_writer(buffer.clone())
        .with_filter(filter)
        .with_time(false)
        .with_level(false)
        .with_target(false)
        .with_span_events(kestrin::fmt::SpanEvents::NONE)
        .finish();
    with_default(subscriber, || {
        let ada = info_span!(target: "app::web", "request", user = "ada", id = 7u32);
        ada.in_scope(|| {
            debug!(target: "app::web", "web debug");
            trace!(target: "app::db", "db trace");
            let query = info_span!(target: "app::db", "query");
            query.in_scope(|| {
                trace!(target: "app::db", "query trace");
                debug!(target: "other", "other debug");
            });
        });
        let bob = info_span!(target: "app::web", "request", user = "bob, {jr}=[x]");
        bob.in_scope(|| debug!(target: "app::web", "bob debug"));
        debug!(target: "app::web", "outside debug");
    });
    buffer
        .lines()
        .into_iter()
        .map(|line| line.rsplit(": ").next().unwrap().to_owned())
        .collect()
}

#[test]
fn span_and_field_entries_table() {
    let table: &[(&str, &[&str])] = &[
        ("info", &[]),
        ("app::web=debug", &["web debug", "bob debug", "outside debug"]),
        // Everything inside a span of that name, whatever its target.
        ("[request]=debug", &["web debug", "other debug", "bob debug"]),
        // Only inside the span whose field has that value.
        (
            "[request{user=ada}]=trace",
            &["web debug", "db trace", "query trace", "other debug"],
        ),
        ("[request{user=\"ada\"}]=trace", &["web debug", "db trace", "query trace", "other debug"]),
        ("[request{id=7}]=debug", &["web debug", "other debug"]),
        ("[request{id=8}]=debug", &[]),
        ("[request{id}]=debug", &["web debug", "other debug"]),
        ("[request{user=ada,id=7}]=debug", &["web debug", "other debug"]),
        ("[request{user=bob,id=7}]=debug", &[]),
        // A quoted value holds what would end the entry, the field or the
        // braces.
        ("[request{user=\"bob, {jr}=[x]\"}]=debug,warn", &["bob debug"]),
        ("[request{ user = \"bob, {jr}=[x]\" , id }]=debug", &[]),
        // A target on a span entry is the span's.
        ("app::db[query]=trace", &["query trace", "other debug"]),
        ("app::web[query]=trace", &[]),
        // Without a level: every level.
        ("app::db[query]", &["query trace", "other debug"]),
        // The innermost matching span decides, and may narrow.
        ("[request]=debug,[query]=warn", &["web debug", "bob debug"]),
        ("debug,[request]=info", &["outside debug"]),
        // Among entries matching one span, the most specific.
        ("[request]=info,[request{user=ada}]=debug", &["web debug", "other debug"]),
        ("[request{user=ada}]=debug,[request]=info", &["web debug", "other debug"]),
        ("[request]=debug,app::web[request]=info", &[]),
        // A later equal entry wins.
        ("[request]=info,[request]=debug", &["web debug", "other debug", "bob debug"]),
        ("[nothing]=trace", &[]),
    ];
    for &(text, expected) in table {
        let filter: EnvFilter = text.parse().unwrap_or_else(|e| panic!("{text}: {e}"));
        // What it displays parses back as the same filter.
        assert_eq!(filter.to_string().parse::<EnvFilter>().as_ref(), Ok(&filter), "{text}");
        assert_eq!(shown(filter), expected, "{text}");
    }
}

#[test]
fn a_change_that_logs_is_served_by_the_filter_it_replaces() {
    let lines = common::watched("logging change", || {
        let buffer = Buffer::default();
        let (filter, handle) = EnvFilter::new(Level::INFO).reloadable();
        let subscriber = kestrin::fmt::builder()
            .with_writer(buffer.clone())
            .with_filter(filter)
            .with_time(false)
            .finish();
        with_default(subscriber, || {
            handle
                .modify(|f| {
                    kestrin::info!(target: "app", "changing");
                    debug!(target: "app", "not yet");
                    *f = EnvFilter::new(Level::DEBUG);
                })
                .unwrap();
            debug!(target: "app", "changed");
        });
        buffer.lines()
    });
    assert_eq!(lines, [" INFO app: changing", "DEBUG app: changed"]);
}

#[test]
fn a_reload_takes_effect_at_once() {
    let buffer = Buffer::default();
    let (filter, handle) = EnvFilter::new(Level::WARN).reloadable();
    let subscriber = kestrin::fmt::builder()
        .with_writer(buffer.clone())
        .with_filter(filter)
        .with_time(false)
        .finish();
    with_default(subscriber, || {
        debug!(target: "app", "before");
        handle.reload("app=debug".parse::<EnvFilter>().unwrap()).unwrap();
        debug!(target: "app", "after");
        trace!(target: "app", "not yet");
        handle.modify(|f| *f = f.clone().with_target("app", Some(Level::TRACE))).unwrap();
        trace!(target: "app", "now");
        handle.reload(EnvFilter::off()).unwrap();
        kestrin::error!(target: "app", "off");
        assert_eq!(handle.current().unwrap(), EnvFilter::off());
    });
    assert_eq!(buffer.lines(), ["DEBUG app: after", "TRACE app: now"]);
    // The subscriber and its filter are gone.
    assert!(handle.current().is_err());
    // Once the filter is gone, the handle says so.
    let (filter, handle) = EnvFilter::new(Level::WARN).reloadable();
    drop(filter);
    assert!(handle.reload(Level::INFO).is_err());
}

#[test]
fn a_huge_filter_parses_and_answers_in_bounded_time() {
    // Quadratic parsing of 200 000 entries would take minutes; the
    // watchdog allows seconds.
    const ENTRIES: usize = 200_000;
    let (done, wait) = mpsc::channel();
    std::thread::spawn(move || {
        let mut text = String::from("warn");
        for n in 0..ENTRIES {
            text.push_str(&format!(",crate_{n}::module_{n}=debug,[span_{n}{{f={n}}}]=trace"));
        }
        let (filter, errors) = EnvFilter::parse_lenient(&text);
        assert!(errors.is_empty());
        for n in (0..ENTRIES).step_by(997) {
            let target = format!("crate_{n}::module_{n}::deep::er");
            for _ in 0..100 {
                assert!(filter.enabled(Level::DEBUG, &target));
                assert!(!filter.enabled(Level::TRACE, &target));
            }
        }
        assert!(!filter.enabled(Level::INFO, "crate_1::module_2"));
        let _ = done.send(filter.to_string().len());
    });
    let length = wait
        .recv_timeout(Duration::from_secs(20))
        .expect("a 200 000-entry filter did not parse and answer within twenty seconds");
    assert!(length > ENTRIES * 40);
}

#[test]
fn field_entries_serve_any_layer_and_follow_recorded_values() {
    use kestrin::registry::{Context, Layer};
    use std::sync::{Arc, Mutex};

    #[derive(Clone, Default)]
    struct Seen(Arc<Mutex<Vec<String>>>);
    impl Layer for Seen {
        fn on_event(&self, event: &kestrin::Event<'_>, _: Context<'_>) {
            let message = event
                .fields()
                .iter()
                .find(|(name, _)| *name == "message")
                .and_then(|(_, value)| value.map(kestrin::fmt::plain_text));
            self.0.lock().unwrap().push(message.unwrap_or_default());
        }
    }
    let seen = Seen::default();
    let filter: EnvFilter = "warn,[job{state=ready}]=debug".parse().unwrap();
    let subscriber = kestrin::registry().with(seen.clone().with_filter(filter));
    with_default(subscriber, || {
        let job = info_span!("job", state = "waiting");
        job.in_scope(|| debug!("while waiting"));
        job.record("state", "ready");
        job.in_scope(|| debug!("once ready"));
    });
    assert_eq!(*seen.0.lock().unwrap(), ["once ready"]);
}
