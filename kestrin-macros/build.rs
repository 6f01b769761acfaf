//! Compiles the C++ core into a static library and links it.
//!
//! The compiler, its flags, the archiver and the libraries are chosen in
//! `build/toolchain.rs` (tested on its own), for the host: the macro runs
//! inside the compiler. Sources are grouped into a few unity translation
//! units (`build/units.rs`), compiled in parallel as far as cargo's jobs
//! allow, so that a clean build parses the standard headers only a few
//! times; the code that runs per token is optimised more than the rest.
//!
//! `KESTRIN_SIMULATE_CORE_FAILURE=1` at build time makes the core report an
//! internal failure on every call: a hook for the shim's own tests.

#[path = "build/toolchain.rs"]
mod toolchain;
#[path = "build/units.rs"]
mod units;

use std::env;
use std::fs;
use std::io::ErrorKind;
use std::path::{Path, PathBuf};
use std::process::{exit, Child, Command, Stdio};

use toolchain::{Family, Host, Plan, Tool};
use units::Tier;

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
    let units_override = env::var("KESTRIN_UNITS").ok().and_then(|u| u.parse().ok());
    let listed: Vec<(String, u64)> = sources
        .iter()
        .map(|s| {
            let relative = s.strip_prefix(&src).unwrap_or(s);
            (slashes(relative), fs::metadata(s).map(|m| m.len()).unwrap_or(0))
        })
        .collect();
    let units = units::plan_units(&listed, jobs, units_override);

    let include = slashes(&src);
    let compile = |source: &Path, obj: &Path, tier: Tier| {
        let mut cmd = command(&plan.compiler);
        cmd.arg(match tier {
            Tier::PerToken => plan.opt_per_token,
            Tier::PerFunction => plan.opt_per_function,
        });
        cmd.args(&plan.flags);
        if simulate_failure {
            cmd.arg(if plan.family == Family::Msvc {
                "/DKESTRIN_SIMULATE_FAILURE"
            } else {
                "-DKESTRIN_SIMULATE_FAILURE"
            });
        }
        cmd.args(plan.compile_args(&include, &slashes(source), &obj.to_string_lossy()));
        cmd
    };

    // The units, largest first, at most `jobs` at a time. A unit's
    // messages go to its log: a unit that fails is compiled again source by
    // source (below), whose messages are the ones that count.
    let mut objects = Vec::new();
    let mut running: Vec<Running> = Vec::new();
    let mut failed: Vec<usize> = Vec::new();
    let mut warnings: Vec<String> = Vec::new();
    for (n, unit) in units.iter().enumerate() {
        let file = out_dir.join(format!("kestrin_unit_{n}.cpp"));
        let mut text = String::new();
        for &i in &unit.sources {
            // Forward slashes: an `#include` path is no place for escapes.
            text.push_str(&format!("#include \"{}\"\n", slashes(&sources[i])));
        }
        write_if_changed(&file, &text);
        let obj = out_dir.join(format!("kestrin_unit_{n}.{}", plan.object_ext));
        let log_path = out_dir.join(format!("kestrin_unit_{n}.log"));
        let log = fs::File::create(&log_path)
            .unwrap_or_else(|e| fail(&format!("cannot write `{}`: {e}", log_path.display())));
        if running.len() >= jobs {
            let (unit, ok) = wait_any(&mut running);
            if !ok {
                failed.push(unit);
            }
        }
        let child = compile(&file, &obj, unit.tier)
            .stderr(log)
            .spawn()
            .unwrap_or_else(|e| cannot_run(&host, "compiler", &plan.compiler, e));
        running.push(Running { child, unit: n });
        objects.push(obj.to_string_lossy().into_owned());
    }
    while !running.is_empty() {
        let (unit, ok) = wait_any(&mut running);
        if !ok {
            failed.push(unit);
        }
    }
    for n in failed {
        let unit = &units[n];
        // Each source of the unit on its own: the unit failed either for a
        // reason every compile shares (whose messages now show) or because
        // two of its sources clash as one translation unit (two internal
        // helpers of one name), which compiles this way, only slower.
        let mut parts = Vec::new();
        for (k, &i) in unit.sources.iter().enumerate() {
            let obj = out_dir.join(format!("kestrin_unit_{n}_{k}.{}", plan.object_ext));
            let status = compile(&sources[i], &obj, unit.tier)
                .status()
                .unwrap_or_else(|e| cannot_run(&host, "compiler", &plan.compiler, e));
            if !status.success() {
                fail(&format!(
                    "the C++ compiler failed on `{}` (its messages are above)",
                    sources[i].display()
                ));
            }
            parts.push(obj.to_string_lossy().into_owned());
        }
        warnings.push(format!(
            "the core's sources in `kestrin_unit_{n}.cpp` do not compile as one unit (its \
             messages: {}); they were compiled one by one",
            out_dir.join(format!("kestrin_unit_{n}.log")).display()
        ));
        let whole = out_dir.join(format!("kestrin_unit_{n}.{}", plan.object_ext));
        objects.retain(|o| Path::new(o) != whole);
        objects.extend(parts);
    }
    archive(&host, &plan, &out_dir, &objects);

    // Printed once everything worked: a failed build script runs again
    // anyway, and its error is then the only thing cargo shows besides the
    // compiler's own messages.
    // Cargo shows these in a build of this repository, not in a user's
    // build of the published crate.
    for w in &warnings {
        println!("cargo:warning={w}");
    }
    println!("cargo:rerun-if-changed=core/src");
    println!("cargo:rerun-if-changed=build/toolchain.rs");
    println!("cargo:rerun-if-changed=build/units.rs");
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

/// A unit's compile under way.
struct Running {
    child: Child,
    unit: usize,
}

/// Waits for the first of `running` to end: its unit, and whether it
/// compiled.
fn wait_any(running: &mut Vec<Running>) -> (usize, bool) {
    loop {
        for k in 0..running.len() {
            let status = match running[k].child.try_wait() {
                Ok(None) => continue,
                Ok(Some(status)) => status.success(),
                Err(_) => false,
            };
            return (running.swap_remove(k).unit, status);
        }
        std::thread::sleep(std::time::Duration::from_millis(5));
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
