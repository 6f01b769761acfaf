//! `default-features = false`: the runtime builds without the macro crate,
//! hence without a C++ compiler.

use std::path::Path;
use std::process::Command;

fn cargo(args: &[&str]) -> std::process::Output {
    let manifest = Path::new(env!("CARGO_MANIFEST_DIR")).join("Cargo.toml");
    // A target folder of its own: the outer `cargo test` holds the lock on
    // the usual one.
    let target = Path::new(env!("CARGO_TARGET_TMPDIR")).join("no-default-features");
    let mut command = Command::new(env!("CARGO"));
    // The workspace declares the optional `log` dependency: the test
    // scripts name the Debian crate sources it comes from.
    if let Ok(crates) = std::env::var("KESTRIN_DEBIAN_CRATES") {
        command.args([
            "--config".to_owned(),
            "source.crates-io.replace-with=\"debian\"".to_owned(),
            "--config".to_owned(),
            format!("source.debian.directory=\"{crates}\""),
        ]);
    }
    command
        .args(args)
        .arg("--manifest-path")
        .arg(&manifest)
        .args(["--offline", "-p", "kestrin", "--no-default-features"])
        .env("CARGO_TARGET_DIR", &target)
        // Any attempt to compile C++ fails.
        .env("CXX", "/nonexistent/c++")
        .env("CC", "/nonexistent/cc")
        .output()
        .expect("runs cargo")
}

#[test]
fn the_runtime_builds_without_the_macro_crate() {
    let tree = cargo(&["tree", "-e", "normal,build", "--prefix", "none"]);
    assert!(
        tree.status.success(),
        "{}",
        String::from_utf8_lossy(&tree.stderr)
    );
    let tree = String::from_utf8_lossy(&tree.stdout);
    assert!(tree.starts_with("kestrin v"), "{tree}");
    assert!(!tree.contains("kestrin-macros"), "{tree}");

    // The library, its tests and its examples (those that need the
    // attribute say so and are left out).
    let check = cargo(&["check", "--lib", "--tests", "--examples", "-j", "2"]);
    assert!(
        check.status.success(),
        "{}",
        String::from_utf8_lossy(&check.stderr)
    );
}
