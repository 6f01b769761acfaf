//! Compiles the C++ core into a static library and links it.
//!
//! The compiler, its flags, the archiver and the libraries are chosen in
//! `build/toolchain.rs` (tested on its own), for the host: the macro runs
//! inside the compiler. Sources are grouped into a few unity translation
//! units, compiled in parallel, so that a clean build parses the standard
//! headers only a few times.
//!
//! `KESTRIN_SIMULATE_CORE_FAILURE=1` at build time makes the core report an
//! internal failure on every call: a hook for the shim's own tests.

#[path = "build/toolchain.rs"]
mod toolchain;

use std::env;
use std::fs;
use std::io::ErrorKind;
use std::path::{Path, PathBuf};
use std::process::{exit, Child, Command, Stdio};

use toolchain::{Family, Host, Plan, Tool};

fn main() {
    let manifest = PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").expect("CARGO_MANIFEST_DIR"));
    let out_dir = PathBuf::from(env::var_os("OUT_DIR").expect("OUT_DIR"));
    let triple = env::var("HOST").expect("HOST");
    let host = Host { triple: &triple };
    let src = manifest.join("core").join("src");

    let mut sources = Vec::new();
    collect_sources(&src, &mut sources);
    // The macro gets its tokens from the compiler: the lexer and what only
    // the command-line tools use stay out of its build.
    sources.retain(|s| !TOOL_ONLY.iter().any(|t| s.ends_with(t)));
    sources.sort();
    let env_var = |name: &str| env::var(name).ok();
    let compiler = toolchain::compiler(&host, &env_var, &|p| Path::new(p).is_file());
    let family = detect_family(&host, &compiler, &out_dir);
    // The build script of a proc macro sees the host as its target, so the
    // target features are the host's.
    let crt_static = env::var("CARGO_CFG_TARGET_FEATURE")
        .map(|f| f.split(',').any(|f| f == "crt-static"))
        .unwrap_or(false);
    let plan = toolchain::plan(&host, &env_var, compiler, family, crt_static);
    let simulate_failure = env::var_os("KESTRIN_SIMULATE_CORE_FAILURE").is_some_and(|v| v != "0");

    let jobs: usize = env::var("NUM_JOBS").ok().and_then(|j| j.parse().ok()).unwrap_or(2).max(1);
    let units = env::var("KESTRIN_UNITS")
        .ok()
        .and_then(|u| u.parse().ok())
        .unwrap_or(jobs)
        .clamp(1, sources.len().max(1));

    let include = slashes(&src);
    let mut objects = Vec::new();
    let mut running: Vec<(Child, PathBuf)> = Vec::new();
    for (n, group) in unity_groups(&sources, units).iter().enumerate() {
        let unit = out_dir.join(format!("kestrin_unit_{n}.cpp"));
        let mut text = String::new();
        for s in group {
            // Forward slashes: an `#include` path is no place for escapes.
            text.push_str(&format!("#include \"{}\"\n", slashes(s)));
        }
        write_if_changed(&unit, &text);
        let obj = out_dir.join(format!("kestrin_unit_{n}.{}", plan.object_ext));
        let mut cmd = command(&plan.compiler);
        cmd.args(&plan.flags);
        if simulate_failure {
            cmd.arg(if plan.family == Family::Msvc {
                "/DKESTRIN_SIMULATE_FAILURE"
            } else {
                "-DKESTRIN_SIMULATE_FAILURE"
            });
        }
        cmd.args(plan.compile_args(&include, &slashes(&unit), &obj.to_string_lossy()));
        if running.len() >= jobs {
            let (child, unit) = running.remove(0);
            wait(child, &unit);
        }
        let child =
            cmd.spawn().unwrap_or_else(|e| cannot_run(&host, "compiler", &plan.compiler, e));
        running.push((child, unit));
        objects.push(obj.to_string_lossy().into_owned());
    }
    for (child, unit) in running {
        wait(child, &unit);
    }
    archive(&host, &plan, &out_dir, &objects);

    // Printed once everything worked: a failed build script runs again
    // anyway, and its error is then the only thing cargo shows besides the
    // compiler's own messages.
    println!("cargo:rerun-if-changed=core/src");
    println!("cargo:rerun-if-changed=build/toolchain.rs");
    for s in &sources {
        println!("cargo:rerun-if-changed={}", s.display());
    }
    for var in ["CXX", "CXXFLAGS", "AR", "CXXSTDLIB"] {
        for name in toolchain::var_names(var, &triple) {
            println!("cargo:rerun-if-env-changed={name}");
        }
    }
    for var in ["MACOSX_DEPLOYMENT_TARGET", "KESTRIN_UNITS", "KESTRIN_SIMULATE_CORE_FAILURE"] {
        println!("cargo:rerun-if-env-changed={var}");
    }

    println!("cargo:rustc-link-search=native={}", out_dir.display());
    println!("cargo:rustc-link-lib=static={}", toolchain::LIB);
    for lib in &plan.link_libs {
        println!("cargo:rustc-link-lib={lib}");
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

/// The sources in `units` groups of about equal size, none empty.
fn unity_groups(sources: &[PathBuf], units: usize) -> Vec<Vec<&PathBuf>> {
    let mut groups: Vec<Vec<&PathBuf>> = vec![Vec::new(); units];
    let sizes: Vec<u64> =
        sources.iter().map(|s| fs::metadata(s).map(|m| m.len()).unwrap_or(0)).collect();
    let mut order: Vec<usize> = (0..sources.len()).collect();
    order.sort_by_key(|&i| std::cmp::Reverse(sizes[i]));
    let mut load = vec![0u64; units];
    for i in order {
        let g = (0..units).min_by_key(|&g| load[g]).unwrap_or(0);
        load[g] += sizes[i];
        groups[g].push(&sources[i]);
    }
    groups.retain(|g| !g.is_empty());
    groups
}

/// The compiler's family, from what it predefines; by its name when it
/// cannot tell.
fn detect_family(host: &Host, compiler: &Tool, out_dir: &Path) -> Family {
    let probe = out_dir.join("kestrin_detect.cpp");
    write_if_changed(&probe, toolchain::DETECT_SOURCE);
    let output =
        command(compiler).arg("-E").arg(&probe).stdin(Stdio::null()).stderr(Stdio::null()).output();
    match output {
        Ok(out) => toolchain::parse_family(&String::from_utf8_lossy(&out.stdout))
            .unwrap_or_else(|| toolchain::guess_family(host, compiler)),
        Err(e) => cannot_run(host, "compiler", compiler, e),
    }
}

fn archive(host: &Host, plan: &Plan, out_dir: &Path, objects: &[String]) {
    let lib = out_dir.join(&plan.lib_file);
    let _ = fs::remove_file(&lib);
    let status = command(&plan.archiver)
        .args(plan.archive_args(&lib.to_string_lossy(), objects))
        .status()
        .unwrap_or_else(|e| cannot_run(host, "archiver", &plan.archiver, e));
    if !status.success() {
        fail(&format!("the archiver `{}` failed on the core's objects", plan.archiver.program));
    }
}

fn command(tool: &Tool) -> Command {
    let mut cmd = Command::new(&tool.program);
    cmd.args(&tool.args);
    cmd
}

fn slashes(path: &Path) -> String {
    path.to_string_lossy().replace('\\', "/")
}

fn write_if_changed(path: &Path, text: &str) {
    if fs::read_to_string(path).ok().as_deref() != Some(text) {
        if let Err(e) = fs::write(path, text) {
            fail(&format!("cannot write `{}`: {e}", path.display()));
        }
    }
}

fn wait(mut child: Child, unit: &Path) {
    match child.wait() {
        Ok(status) if status.success() => {}
        _ => fail(&format!(
            "the C++ compiler failed on `{}` (its messages are above)",
            unit.display()
        )),
    }
}

fn cannot_run(host: &Host, what: &str, tool: &Tool, e: std::io::Error) -> ! {
    if e.kind() == ErrorKind::NotFound {
        fail(&toolchain::not_found(host, what, tool));
    }
    fail(&format!("cannot run the {what} `{}`: {e}", tool.program))
}

/// One line that cargo shows under the build script's output, no panic.
fn fail(message: &str) -> ! {
    eprintln!("error: {message}");
    exit(1)
}
