//! What `KESTRIN_LOG`, `KESTRIN_SPAN_EVENTS` and `NO_COLOR` change. The
//! environment is the process's: one test sets it, and the reports on
//! stderr are read from a child process running this same binary.

mod common;

use common::Buffer;

use std::process::Command;

use kestrin::fmt::{builder, colour_by_default};
use kestrin::{info, info_span, Level};


/// Set in the child process: build a subscriber from the environment and
/// log one line through it, so that the parent sees what went to stderr.
const CHILD: &str = "KESTRIN_TEST_ENVIRONMENT_CHILD";

/// The forms a filter entry may take, as the report names them.
const FORMS: &str = "expected `LEVEL`, `TARGET=LEVEL` or `TARGET[SPAN{FIELD=VALUE}]=LEVEL`, \
                     with `LEVEL` one of `trace`, `debug`, `info`, `warn`, `error`, `off`";

#[test]
fn child_builds_from_the_environment() {
    if std::env::var_os(CHILD).is_none() {
        return;
    }
    let subscriber = builder().with_time(false).finish();
    kestrin::dispatch::with_default(subscriber, || {
        info!(target: "app", "kept");
        info!(target: "app::db", "from db");
        drop(info_span!(target: "app", "work"));
    });
}

fn child_stderr(log: &str, span_events: &str) -> String {
    let output = Command::new(std::env::current_exe().unwrap())
        .args([
            "child_builds_from_the_environment",
            "--exact",
            "--nocapture",
            "--test-threads=1",
        ])
        .env(CHILD, "1")
        .env("KESTRIN_LOG", log)
        .env("KESTRIN_SPAN_EVENTS", span_events)
        .env_remove("NO_COLOR")
        .output()
        .unwrap();
    assert!(output.status.success());
    String::from_utf8(output.stderr).unwrap()
}

#[test]
fn bad_entries_are_reported_once_and_ignored() {
    let stderr = child_stderr("verbose,app::db=off,app=loud", "close,exit");
    let lines: Vec<_> = stderr.lines().collect();
    assert_eq!(
        lines,
        [
            &format!("kestrin: `KESTRIN_LOG`: ignoring filter entry `verbose`: {FORMS}"),
            &format!("kestrin: `KESTRIN_LOG`: ignoring filter entry `app=loud`: {FORMS}"),
            "kestrin: `KESTRIN_SPAN_EVENTS`: ignoring `close,exit`: expected a comma-separated \
             list of `new`, `close`, or `full` or `none`",
            // `app::db=off` still holds; no span lines.
            " INFO app: kept",
        ]
    );
    let stderr = child_stderr("INFO", "close");
    let lines: Vec<_> = stderr.lines().collect();
    assert_eq!(lines.len(), 3, "{stderr}");
    assert_eq!(lines[1], " INFO app::db: from db");
    assert!(
        lines[2].starts_with(" INFO work: app: close time.busy="),
        "{stderr}"
    );
}

#[test]
fn no_color_turns_off_the_default_colour_only() {
    // The only test of this binary that changes the environment in-process.
    let table = [
        (None, true),
        (Some(""), true),
        (Some("1"), false),
        (Some("no"), false),
    ];
    for (value, coloured) in table {
        match value {
            Some(value) => std::env::set_var("NO_COLOR", value),
            None => std::env::remove_var("NO_COLOR"),
        }
        assert_eq!(colour_by_default(true), coloured, "NO_COLOR={value:?}");
        assert!(!colour_by_default(false));
    }
    // Asked for explicitly, colour stays on.
    let buffer = Buffer::default();
    let subscriber = builder()
        .with_writer(buffer.clone())
        .with_filter(Level::INFO)
        .with_time(false)
        .with_ansi(true)
        .finish();
    kestrin::dispatch::with_default(subscriber, || info!(target: "t", "x"));
    assert!(buffer.lines().concat().contains("\x1b[32m"));
    std::env::remove_var("NO_COLOR");
}
