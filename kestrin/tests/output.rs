//! What reaches the output from user text: every format keeps one record
//! to its own lines whatever the values hold, JSON lines parse back to the
//! values, and a value whose formatting fails or panics is written up to
//! the failure with a marker instead of failing the call. The `err` and
//! `ret` values of `#[instrument]` are among the paths.
#![cfg(feature = "attributes")]

mod common;

use common::json::{self, Json};
use common::Buffer;

use std::fmt;

use kestrin::dispatch::with_default;
use kestrin::fmt::{builder, Format, SpanEvents, FORMAT_ERROR_MARKER};
use kestrin::testing::{capture, Record};
use kestrin::{info, info_span, Level};

const FORMATS: [Format; 4] = [Format::Full, Format::Compact, Format::Pretty, Format::Json];

/// What `f` prints in `format`, without time or colour, with span lines.
fn printed(format: Format, f: impl FnOnce()) -> Vec<String> {
    let buffer = Buffer::default();
    let subscriber = builder()
        .with_writer(buffer.clone())
        .with_filter(Level::TRACE)
        .with_format(format)
        .with_time(false)
        .with_ansi(false)
        .with_span_events(SpanEvents::FULL)
        .finish();
    with_default(subscriber, f);
    buffer.lines()
}

/// Text that, written raw, forges lines, moves the cursor, retitles the
/// terminal, hides a link or reorders what follows.
const PAYLOADS: &[&str] = &[
    "a\nb",
    "ok\r\n2026-05-04T09:30:12.084511Z  INFO app: forged",
    "over\rwritten",
    "\x1b[2J\x1b[Hcleared",
    "\x1b]0;title\x07",
    "\x1b]8;;https://evil.example\x1b\\click\x1b]8;;\x1b\\",
    "\u{202e}fdp.exe",
    "\u{2066}isolated\u{2069} \u{202a}embedded\u{202c} \u{200f}mark",
    "nul\0byte",
    "del\x7f",
    "c1 \u{85} next line \u{9b}2J",
    "line\u{2028}separator\u{2029}",
    "tab\there",
    "quote\" back\\slash",
];

/// A value whose `Debug` writes its text raw, as a hand-written `Debug`
/// may.
struct Raw(&'static str);

impl fmt::Debug for Raw {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str(self.0)
    }
}

impl fmt::Display for Raw {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str(self.0)
    }
}

#[kestrin::instrument(err, ret)]
fn fails(text: &'static str) -> Result<(), Raw> {
    Err(Raw(text))
}

#[kestrin::instrument(ret)]
fn returns(text: &'static str) -> &'static str {
    text
}

/// Every path by which user text reaches a record.
fn every_path(text: &'static str) {
    info!("{}", text);
    info!(text, "native string field");
    info!(text = %text, "display field");
    info!(text = ?Raw(text), "debug field");
    info!(message = text);
    let span = info_span!("work", native = text, shown = %text, debugged = ?Raw(text), later = kestrin::field::Empty);
    span.record("later", text);
    span.in_scope(|| info!("inside"));
    drop(span);
    let _ = fails(text);
    returns(text);
}

const FORBIDDEN: &[char] = &[
    '\r', '\0', '\x1b', '\x07', '\x7f', '\u{85}', '\u{9b}', '\u{202e}', '\u{202a}', '\u{202c}',
    '\u{2066}', '\u{2069}', '\u{200f}', '\u{2028}', '\u{2029}', '\t',
];

#[test]
fn control_characters_never_reach_the_output_raw() {
    for format in FORMATS {
        // The same program with harmless text gives the shape every
        // hostile run must keep: as many lines, each starting the same way.
        let shape = |lines: &[String]| -> Vec<String> {
            lines
                .iter()
                .map(|line| line.chars().take(6).collect())
                .collect()
        };
        let expected = shape(&printed(format, || every_path("x")));
        assert!(expected.len() >= 14, "{format:?}: {expected:#?}");
        for &payload in PAYLOADS {
            let lines = printed(format, || every_path(payload));
            assert_eq!(shape(&lines), expected, "{format:?} {payload:?}: {lines:#?}");
            for line in &lines {
                assert!(
                    !line.contains(FORBIDDEN),
                    "{format:?} {payload:?}: raw control character in {line:?}"
                );
            }
            if format == Format::Json {
                // And the values come back whole.
                for line in &lines {
                    let record = json::parse(line).unwrap_or_else(|e| panic!("{e}: {line}"));
                    let fields = record.get("fields").unwrap();
                    for key in ["text", "error"] {
                        if let Some(value) = fields.get(key) {
                            assert_eq!(value.str(), payload, "{line}");
                        }
                    }
                    // `ret` records through `Debug`.
                    if let Some(value) = fields.get("return") {
                        assert_eq!(value.str(), format!("{payload:?}"), "{line}");
                    }
                    if let Some(message) = record.get("message") {
                        let message = message.str();
                        assert!(
                            message == payload || message.is_ascii() && !message.contains('\n'),
                            "{line}"
                        );
                    }
                }
            }
        }
    }
}

#[test]
fn text_output_escapes_as_debug_does() {
    let lines = printed(Format::Full, || {
        info!("{}", "a\nb\u{202e}c\x1b[0m");
        info!(s = "a\nb", d = %"a\nb", "x");
    });
    assert_eq!(
        lines,
        [
            r" INFO output: a\nb\u{202e}c\u{1b}[0m",
            r#" INFO output: x s="a\nb" d=a\nb"#,
        ]
    );
}

/// Writes `part`, then fails or panics.
struct Failing {
    part: &'static str,
    panics: bool,
}

impl Failing {
    fn go(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str(self.part)?;
        if self.panics {
            panic!("formatting failed on purpose");
        }
        Err(fmt::Error)
    }
}

impl fmt::Debug for Failing {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        self.go(f)
    }
}

impl fmt::Display for Failing {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        self.go(f)
    }
}

#[kestrin::instrument(err)]
fn fails_with(error: &'static Failing) -> Result<(), &'static Failing> {
    Err(error)
}

fn with_failing_values(value: &'static Failing) {
    info!(d = ?value, s = %value, "message {}", value);
    let span = info_span!("work", d = ?value, s = %value, later = kestrin::field::Empty);
    span.record("later", kestrin::field::display(value));
    span.in_scope(|| info!("inside"));
    drop(span);
    let _ = fails_with(value);
}

#[test]
fn a_value_that_fails_to_format_is_written_up_to_the_failure() {
    static ERR: Failing = Failing { part: "part", panics: false };
    static PANIC: Failing = Failing { part: "part", panics: true };
    let marked = format!("part{FORMAT_ERROR_MARKER}");
    for value in [&ERR, &PANIC] {
        for format in FORMATS {
            let lines = printed(format, || with_failing_values(value));
            let text = lines.join("\n");
            // Each failing value, once per place it shows.
            assert!(text.matches(&marked).count() >= 8, "{format:?}: {text}");
            if format == Format::Json {
                for line in &lines {
                    json::parse(line).unwrap_or_else(|e| panic!("{e}: {line}"));
                }
            }
        }
        let ((), records) = capture(|| with_failing_values(value));
        let values: Vec<_> = records
            .iter()
            .flat_map(|record| match record {
                Record::NewSpan { fields, .. }
                | Record::Event { fields, .. }
                | Record::Recorded { fields, .. } => fields.clone(),
                _ => Vec::new(),
            })
            .filter_map(|(_, value)| value)
            .filter(|value| value.contains("part"))
            .collect();
        assert!(values.len() >= 7, "{records:#?}");
        for value in values {
            assert!(value.ends_with(&marked), "{value:?}");
        }
    }
}

#[test]
fn each_format_lays_out_the_same_records() {
    let program = || {
        let outer = info_span!(target: "shop", "ship", order = 7u32);
        let _outer = outer.enter();
        let inner = info_span!(target: "shop", "total", discount = 2u8, note = "x y");
        inner.in_scope(|| info!(target: "shop", sum = 27, ok = true, "priced"));
    };
    let quiet = |format| {
        let buffer = Buffer::default();
        let subscriber = builder()
            .with_writer(buffer.clone())
            .with_filter(Level::INFO)
            .with_format(format)
            .with_time(false)
            .with_span_events(SpanEvents::NONE)
            .finish();
        with_default(subscriber, program);
        buffer.lines()
    };
    assert_eq!(
        quiet(Format::Full),
        [r#" INFO ship{order=7}:total{discount=2 note="x y"}: shop: priced sum=27 ok=true"#]
    );
    assert_eq!(
        quiet(Format::Compact),
        [r#" INFO ship:total: shop: priced sum=27 ok=true order=7 discount=2 note="x y""#]
    );
    assert_eq!(
        quiet(Format::Pretty),
        [
            " INFO shop: priced",
            "    sum: 27",
            "    ok: true",
            r#"    in total with discount: 2, note: "x y""#,
            "    in ship with order: 7",
        ]
    );
    assert_eq!(
        quiet(Format::Json),
        [concat!(
            r#"{"level":"INFO","target":"shop","message":"priced","fields":{"sum":27,"ok":true},"#,
            r#""spans":[{"name":"ship","fields":{"order":7}},{"name":"total","fields":{"discount":2,"note":"x y"}}]}"#
        )]
    );
    assert_eq!("JSON".parse::<Format>(), Ok(Format::Json));
    assert!("xml".parse::<Format>().is_err());
}

#[test]
fn switches_take_parts_off_and_on() {
    let run = |configure: fn(kestrin::fmt::Builder) -> kestrin::fmt::Builder| {
        let buffer = Buffer::default();
        let base = builder()
            .with_writer(buffer.clone())
            .with_filter(Level::INFO)
            .with_time(false)
            .with_span_events(SpanEvents::NONE);
        let subscriber = configure(base).finish();
        std::thread::scope(|scope| {
            std::thread::Builder::new()
                .name("worker".into())
                .spawn_scoped(scope, || {
                    with_default(subscriber, || info!(target: "app", n = 1, "hi"))
                })
                .unwrap();
        });
        buffer.lines()
    };
    let table: [(fn(kestrin::fmt::Builder) -> kestrin::fmt::Builder, &str); 6] = [
        (|b| b, " INFO app: hi n=1"),
        (|b| b.with_target(false), " INFO hi n=1"),
        (|b| b.with_level(false), "app: hi n=1"),
        (|b| b.with_level(false).with_target(false), "hi n=1"),
        (|b| b.with_thread_names(true), " INFO worker app: hi n=1"),
        (|b| b.json().with_level(false).with_target(false), r#"{"message":"hi","fields":{"n":1},"spans":[]}"#),
    ];
    for (configure, expected) in table {
        assert_eq!(run(configure), [expected]);
    }
    let with_ids = run(|b| b.with_thread_names(true).with_thread_ids(true));
    assert!(with_ids[0].starts_with(" INFO worker ThreadId("), "{with_ids:?}");
    let json_ids = run(|b| b.json().with_thread_names(true).with_thread_ids(true));
    let record = json::parse(&json_ids[0]).unwrap();
    assert_eq!(record.get("thread.name").unwrap().str(), "worker");
    assert!(record.get("thread.id").unwrap().str().starts_with("ThreadId("));
}

#[test]
fn json_values_keep_their_kinds() {
    let lines = printed(Format::Json, || {
        info!(
            b = false,
            i = -5i64,
            u = u64::MAX,
            big = u128::MAX,
            neg = i128::MIN,
            f = 1.5f64,
            tiny = 1e-300f64,
            nan = f64::NAN,
            inf = f32::NEG_INFINITY,
            s = "\u{1}\u{1f}\"\\",
            d = ?vec!["a"],
            "m"
        );
    });
    let record = json::parse(&lines[0]).unwrap();
    let fields = record.get("fields").unwrap().to_map();
    let number = |text: &str| Json::Number(text.to_owned());
    assert_eq!(fields["b"], Json::Bool(false));
    assert_eq!(fields["i"], number("-5"));
    assert_eq!(fields["u"], number("18446744073709551615"));
    assert_eq!(fields["big"], number(&u128::MAX.to_string()));
    assert_eq!(fields["neg"], number(&i128::MIN.to_string()));
    assert_eq!(fields["f"], number("1.5"));
    assert!(matches!(&fields["tiny"], Json::Number(_)));
    assert_eq!(fields["nan"], Json::String("NaN".into()));
    assert_eq!(fields["inf"], Json::String("-inf".into()));
    assert_eq!(fields["s"], Json::String("\u{1}\u{1f}\"\\".into()));
    assert_eq!(fields["d"], Json::String("[\"a\"]".into()));
}

#[test]
fn span_lines_in_json_and_pretty() {
    let event_line = line!() + 3;
    let program = || {
        let span = info_span!(target: "app", "work", n = 1u8);
        span.in_scope(|| info!(target: "app", "inside"));
    };
    let lines = printed(Format::Json, program);
    let records: Vec<Json> = lines.iter().map(|l| json::parse(l).unwrap()).collect();
    let messages: Vec<&str> = records.iter().map(|r| r.get("message").unwrap().str()).collect();
    assert_eq!(messages, ["new", "inside", "close"]);
    let close = records[2].get("fields").unwrap();
    assert!(close.get("time.busy").is_some() && close.get("time.idle").is_some(), "{close:?}");
    for record in &records {
        let Json::Array(spans) = record.get("spans").unwrap() else { panic!() };
        assert_eq!(spans.len(), 1);
        assert_eq!(spans[0].get("fields").unwrap().get("n"), Some(&Json::Number("1".into())));
    }
    let buffer = Buffer::default();
    let subscriber = builder()
        .with_writer(buffer.clone())
        .with_filter(Level::INFO)
        .pretty()
        .with_time(false)
        .with_file(true)
        .with_line_number(true)
        .with_span_events(SpanEvents::NONE)
        .finish();
    with_default(subscriber, program);
    assert_eq!(
        buffer.lines(),
        [
            " INFO app: inside".to_owned(),
            format!("    at {}:{event_line}", file!()),
            "    in work with n: 1".to_owned(),
        ]
    );
}
