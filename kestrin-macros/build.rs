//! Compiles the C++ core into a static library and links it.
//!
//! The core is always optimised (`-O1`: most of the speed of `-O2` at less
//! build time): the macro runs inside the compiler, also in
//! debug builds. Sources are grouped into a few unity translation units,
//! compiled in parallel, so that a clean build parses the standard headers
//! only a few times.

use std::env;
use std::fs;
use std::path::{Path, PathBuf};
use std::process::{Child, Command};

fn main() {
    let manifest = PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").expect("CARGO_MANIFEST_DIR"));
    let out_dir = PathBuf::from(env::var_os("OUT_DIR").expect("OUT_DIR"));
    let src = manifest.join("core").join("src");

    let mut sources = Vec::new();
    collect_sources(&src, &mut sources);
    // The macro gets its tokens from the compiler: the lexer and what only
    // the command-line tools use stay out of its build.
    sources.retain(|s| !TOOL_ONLY.iter().any(|t| s.ends_with(t)));
    sources.sort();
    println!("cargo:rerun-if-changed=core/src");
    for s in &sources {
        println!("cargo:rerun-if-changed={}", s.display());
    }
    for var in ["CXX", "CXXFLAGS", "AR", "CXXSTDLIB", "KESTRIN_UNITS"] {
        println!("cargo:rerun-if-env-changed={var}");
    }

    let cxx = env::var("CXX").unwrap_or_else(|_| "c++".to_string());
    let extra_flags: Vec<String> = env::var("CXXFLAGS")
        .map(|f| f.split_whitespace().map(str::to_string).collect())
        .unwrap_or_default();
    let jobs: usize = env::var("NUM_JOBS")
        .ok()
        .and_then(|j| j.parse().ok())
        .unwrap_or(2)
        .max(1);
    let units = env::var("KESTRIN_UNITS")
        .ok()
        .and_then(|u| u.parse().ok())
        .unwrap_or(jobs)
        .clamp(1, sources.len().max(1));

    // Split the sources into `units` groups of about equal size.
    let mut groups: Vec<Vec<&PathBuf>> = vec![Vec::new(); units];
    let sizes: Vec<u64> = sources
        .iter()
        .map(|s| fs::metadata(s).map(|m| m.len()).unwrap_or(0))
        .collect();
    let mut order: Vec<usize> = (0..sources.len()).collect();
    order.sort_by_key(|&i| std::cmp::Reverse(sizes[i]));
    let mut load = vec![0u64; units];
    for i in order {
        let g = (0..units).min_by_key(|&g| load[g]).unwrap_or(0);
        load[g] += sizes[i];
        groups[g].push(&sources[i]);
    }

    let mut objects = Vec::new();
    let mut running: Vec<(Child, PathBuf)> = Vec::new();
    for (n, group) in groups.iter().enumerate().filter(|(_, g)| !g.is_empty()) {
        let unit = out_dir.join(format!("kestrin_unit_{n}.cpp"));
        let mut text = String::new();
        for s in group {
            text.push_str(&format!("#include \"{}\"\n", s.display()));
        }
        write_if_changed(&unit, &text);
        let obj = out_dir.join(format!("kestrin_unit_{n}.o"));
        let mut cmd = Command::new(&cxx);
        cmd.args(["-std=c++17", "-O1", "-fno-rtti", "-fPIC", "-DNDEBUG", "-w", "-c"])
            .arg("-I")
            .arg(&src);
        if env::var_os("CARGO_FEATURE_SIMULATE_CORE_FAILURE").is_some() {
            cmd.arg("-DKESTRIN_SIMULATE_FAILURE");
        }
        cmd.args(&extra_flags).arg(&unit).arg("-o").arg(&obj);
        if running.len() >= jobs {
            let (child, unit) = running.remove(0);
            wait(child, &unit);
        }
        let child = cmd
            .spawn()
            .unwrap_or_else(|e| panic!("failed to run the C++ compiler `{cxx}`: {e}"));
        running.push((child, unit));
        objects.push(obj);
    }
    for (child, unit) in running {
        wait(child, &unit);
    }

    let lib = out_dir.join("libkestrin_core.a");
    let _ = fs::remove_file(&lib);
    let ar = env::var("AR").unwrap_or_else(|_| "ar".to_string());
    let status = Command::new(&ar)
        .arg("crs")
        .arg(&lib)
        .args(&objects)
        .status()
        .unwrap_or_else(|e| panic!("failed to run `{ar}`: {e}"));
    assert!(status.success(), "`{ar}` failed");

    println!("cargo:rustc-link-search=native={}", out_dir.display());
    println!("cargo:rustc-link-lib=static=kestrin_core");
    let stdlib = env::var("CXXSTDLIB").unwrap_or_else(|_| {
        if env::var("CARGO_CFG_TARGET_VENDOR").as_deref() == Ok("apple") {
            "c++".to_string()
        } else {
            "stdc++".to_string()
        }
    });
    if !stdlib.is_empty() {
        println!("cargo:rustc-link-lib={stdlib}");
    }
}

/// Core sources that only the C++ tools and tests use.
const TOOL_ONLY: &[&str] = &[
    "tokens/lexer.cpp",
    "tokens/lexer_scan.cpp",
    "tokens/lexer_unicode.cpp",
    "syntax/parse_check.cpp",
    "lib/expand_file.cpp",
    "lib/pretty_print.cpp",
];

fn collect_sources(dir: &Path, out: &mut Vec<PathBuf>) {
    let Ok(entries) = fs::read_dir(dir) else { return };
    for entry in entries.flatten() {
        let path = entry.path();
        if path.is_dir() {
            collect_sources(&path, out);
        } else if path.extension().is_some_and(|e| e == "cpp") {
            out.push(path);
        }
    }
}

fn write_if_changed(path: &Path, text: &str) {
    if fs::read_to_string(path).ok().as_deref() != Some(text) {
        fs::write(path, text).expect("write unity source");
    }
}

fn wait(mut child: Child, unit: &Path) {
    let status = child.wait().expect("wait for the C++ compiler");
    assert!(status.success(), "the C++ compiler failed on {}", unit.display());
}
