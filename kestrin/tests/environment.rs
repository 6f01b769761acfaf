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

/// Set in the child process: install the global subscriber from the
/// environment, log, and print what was dropped on stdout.
const INIT_CHILD: &str = "KESTRIN_TEST_INIT_CHILD";

#[test]
fn child_inits_globally() {
    if std::env::var_os(INIT_CHILD).is_none() {
        return;
    }
    kestrin::fmt::init();
    info!(target: "app", "after init");
    let dropped = kestrin::fmt::dropped();
    println!("diagnostics={} write_failed={}", dropped.diagnostics, dropped.write_failed);
    // Only a second installation fails.
    assert!(kestrin::fmt::try_init().is_err());
}

/// Runs the init child with stderr going to `stderr`.
fn init_child(stderr: std::process::Stdio, vars: &[(&str, &str)]) -> std::process::Output {
    let mut command = Command::new(std::env::current_exe().unwrap());
    command
        .args(["child_inits_globally", "--exact", "--nocapture", "--test-threads=1"])
        .env(INIT_CHILD, "1")
        .env_remove("KESTRIN_LOG")
        .env_remove("RUST_LOG")
        .env_remove("KESTRIN_SPAN_EVENTS")
        .stderr(stderr);
    for (name, value) in vars {
        command.env(name, value);
    }
    command.output().unwrap()
}

#[cfg(target_os = "linux")]
#[test]
fn init_survives_a_full_stderr() {
    let full = std::fs::OpenOptions::new().write(true).open("/dev/full").unwrap();
    let output = init_child(
        full.into(),
        &[("KESTRIN_LOG", "verbose,app=loud"), ("KESTRIN_SPAN_EVENTS", "exit")],
    );
    let stdout = String::from_utf8_lossy(&output.stdout);
    assert!(output.status.success(), "{stdout}");
    // Three reports and the line, dropped and counted.
    assert!(stdout.contains("diagnostics=3 write_failed=1"), "{stdout}");
}

#[cfg(unix)]
#[test]
fn init_survives_a_closed_stderr() {
    // The shell closes descriptor 2 before it runs this binary again.
    let output = Command::new("sh")
        .args(["-c", "exec \"$0\" child_inits_globally --exact --nocapture --test-threads=1 2>&-"])
        .arg(std::env::current_exe().unwrap())
        .env(INIT_CHILD, "1")
        .env("KESTRIN_LOG", "verbose")
        .output()
        .unwrap();
    assert!(output.status.success(), "{}", String::from_utf8_lossy(&output.stdout));
}

#[test]
fn rust_log_is_read_when_kestrin_log_is_not_set() {
    let read = |vars: &[(&str, &str)]| {
        let output = init_child(std::process::Stdio::piped(), vars);
        assert!(output.status.success());
        String::from_utf8(output.stderr).unwrap()
    };
    let shown = |stderr: &str| stderr.contains(" INFO app: after init");
    assert!(shown(&read(&[])));
    assert!(!shown(&read(&[("RUST_LOG", "app=warn")])));
    assert!(shown(&read(&[("RUST_LOG", "app=warn"), ("KESTRIN_LOG", "info")])));
    // Set but empty still counts as set.
    assert!(shown(&read(&[("RUST_LOG", "app=warn"), ("KESTRIN_LOG", "")])));
    let report = read(&[("RUST_LOG", "verbose")]);
    assert!(report.starts_with("kestrin: `RUST_LOG`: ignoring filter entry `verbose`"), "{report}");
}
