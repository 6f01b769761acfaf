//! The examples, run as a user runs them, showing what they say they show.
//! `cargo test` builds the examples beside the test binaries.

mod common;

use common::json;

use std::path::PathBuf;
use std::process::{Command, Output};

fn run_example(name: &str) -> Output {
    // target/debug/deps/examples-HASH -> target/debug/examples/NAME
    let exe = std::env::current_exe().unwrap();
    let path: PathBuf = exe
        .parent()
        .and_then(|deps| deps.parent())
        .map(|profile| profile.join("examples").join(name))
        .unwrap();
    let path = path.with_extension(std::env::consts::EXE_EXTENSION);
    assert!(
        path.exists(),
        "{} is not built: `cargo test -p kestrin` (without --test) builds the examples",
        path.display()
    );
    let output = Command::new(&path)
        .env_remove("KESTRIN_LOG")
        .env_remove("RUST_LOG")
        .output()
        .unwrap();
    assert!(output.status.success(), "{}", String::from_utf8_lossy(&output.stderr));
    output
}

#[test]
fn json_prints_one_valid_object_per_line() {
    let output = run_example("json");
    let stdout = String::from_utf8(output.stdout).unwrap();
    let lines: Vec<_> = stdout.lines().collect();
    assert_eq!(lines.len(), 2, "{stdout}");
    let records: Vec<_> = lines
        .iter()
        .map(|line| json::parse(line).unwrap_or_else(|e| panic!("{e}: {line}")))
        .collect();
    for record in &records {
        assert_eq!(
            record.keys(),
            ["time", "level", "target", "message", "fields", "spans"],
            "{record:?}"
        );
    }
    let warn = &records[1];
    assert_eq!(warn.get("level").unwrap().str(), "WARN");
    assert_eq!(
        warn.get("fields").unwrap().get("user").unwrap().str(),
        "ada\"\n2026-01-01T00:00:00Z  INFO forged line\u{1b}[2J"
    );
    let json::Json::Array(spans) = warn.get("spans").unwrap() else { panic!() };
    assert_eq!(spans[0].get("name").unwrap().str(), "request");
    assert_eq!(spans[0].get("fields").unwrap().get("path").unwrap().str(), "/orders/7");
}

#[test]
fn nonblocking_writes_every_line_by_the_time_the_guard_drops() {
    let output = run_example("nonblocking");
    let stdout = String::from_utf8(output.stdout).unwrap();
    let lines: Vec<_> = stdout.lines().collect();
    assert_eq!(lines[0], "20000 lines sent", "{stdout}");
    assert!(lines[1].starts_with("20000 lines in "), "{stdout}");
    assert_eq!(lines[2], "0 lines dropped", "{stdout}");
}

#[cfg(feature = "log")]
#[test]
fn log_bridge_shows_both_directions() {
    let output = run_example("log_bridge");
    let stdout = String::from_utf8(output.stdout).unwrap();
    assert_eq!(
        stdout.lines().collect::<Vec<_>>(),
        [
            " WARN request{id=7}: log_bridge::dependency: connection slow, retrying",
            r#"log backend: INFO app logged in user="ada""#,
        ],
        "{stdout}"
    );
}
