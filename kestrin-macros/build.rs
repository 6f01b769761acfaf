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

use toolchain::{cat, Family, Host, Plan, Tool};
use units::Tier;

fn main() {
    let manifest = match env::var_os("CARGO_MANIFEST_DIR") {
        Some(dir) => PathBuf::from(dir),
        None => fail("CARGO_MANIFEST_DIR is not set"),
    };
    let out_dir = match env::var_os("OUT_DIR") {
        Some(dir) => PathBuf::from(dir),
        None => fail("OUT_DIR is not set"),
    };
    let triple = match env::var("HOST") {
        Ok(triple) => triple,
        Err(_) => fail("HOST is not set"),
    };
    let host = Host { triple: &triple };
    let include = slashes(&manifest.join("core").join("src"));

    // The sources by their path under `core/src`, with forward slashes,
    // and their sizes, in the order of the paths. The macro gets its tokens
    // from the compiler: the lexer and what only the command-line tools use
    // stay out of its build.
    let mut found = Vec::new();
    collect_sources(Path::new(&include), "", &mut found);
    let mut listed: Vec<(String, u64)> = Vec::new();
    for source in found {
        if !TOOL_ONLY.contains(&source.0.as_str()) {
            listed.push(source);
        }
    }
    let mut order: Vec<usize> = Vec::new();
    for i in 0..listed.len() {
        order.push(i);
    }
    units::sort_indices(&mut order, &|a, b| listed[a].0 < listed[b].0);
    let mut sorted = Vec::new();
    for i in order {
        sorted.push(listed[i].clone());
    }
    let listed = sorted;
    let mut sources: Vec<String> = Vec::new();
    for (relative, _) in &listed {
        sources.push(cat(&[&include, "/", relative]));
    }

    let env_var = |name: &str| env::var(name).ok();
    let compiler = toolchain::compiler(&host, &env_var, &|p| Path::new(p).is_file());
    let family = detect_family(&host, &compiler, &out_dir);
    // The build script of a proc macro sees the host as its target, so the
    // target features are the host's.
    let mut crt_static = false;
    if let Ok(features) = env::var("CARGO_CFG_TARGET_FEATURE") {
        for feature in features.split(',') {
            crt_static |= feature == "crt-static";
        }
    }
    let plan = toolchain::plan(&host, &env_var, compiler, family, crt_static);
    let simulate_failure = match env::var_os("KESTRIN_SIMULATE_CORE_FAILURE") {
        Some(v) => v != "0",
        None => false,
    };

    let jobs = number("NUM_JOBS").unwrap_or(2).max(1);
    let units = units::plan_units(&listed, jobs, number("KESTRIN_UNITS"));
    let compile = Compile { plan: &plan, include: &include, simulate_failure };
    let out = slashes(&out_dir);

    // The units, largest first, at most `jobs` at a time. A unit's
    // messages go to its log: a unit that fails is compiled again source by
    // source (below), whose messages are the ones that count.
    let mut objects: Vec<String> = Vec::new();
    let mut running: Vec<Running> = Vec::new();
    let mut failed: Vec<usize> = Vec::new();
    let mut warnings: Vec<String> = Vec::new();
    for (n, unit) in units.iter().enumerate() {
        let name = cat(&[&out, "/kestrin_unit_", &n.to_string()]);
        let file = cat(&[&name, ".cpp"]);
        let mut text = String::new();
        for &i in &unit.sources {
            // Forward slashes: an `#include` path is no place for escapes.
            text.push_str("#include \"");
            text.push_str(&sources[i]);
            text.push_str("\"\n");
        }
        write_if_changed(&file, &text);
        let obj = cat(&[&name, ".", plan.object_ext]);
        let log_path = cat(&[&name, ".log"]);
        let log = match fs::File::create(&log_path) {
            Ok(log) => log,
            Err(e) => fail(&cat(&["cannot write `", &log_path, "`: ", &e.to_string()])),
        };
        if running.len() >= jobs {
            let (unit, ok) = wait_any(&mut running);
            if !ok {
                failed.push(unit);
            }
        }
        let child = match compile.command(&file, &obj, unit.tier).stderr(log).spawn() {
            Ok(child) => child,
            Err(e) => cannot_run(&host, "compiler", &plan.compiler, e),
        };
        running.push(Running { child, unit: n });
        objects.push(obj);
    }
    // The last ones: nothing else is left to start, so each is waited for
    // in turn, without polling.
    for mut last in running {
        let ok = match last.child.wait() {
            Ok(status) => status.success(),
            Err(_) => false,
        };
        if !ok {
            failed.push(last.unit);
        }
    }
    for n in failed {
        let unit = &units[n];
        let name = cat(&[&out, "/kestrin_unit_", &n.to_string()]);
        // Each source of the unit on its own: the unit failed either for a
        // reason every compile shares (whose messages now show) or because
        // two of its sources clash as one translation unit (two internal
        // helpers of one name), which compiles this way, only slower.
        let mut parts = Vec::new();
        for (k, &i) in unit.sources.iter().enumerate() {
            let obj = cat(&[&name, "_", &k.to_string(), ".", plan.object_ext]);
            let status = match compile.command(&sources[i], &obj, unit.tier).status() {
                Ok(status) => status,
                Err(e) => cannot_run(&host, "compiler", &plan.compiler, e),
            };
            if !status.success() {
                fail(&cat(&[
                    "the C++ compiler failed on `",
                    &sources[i],
                    "` (its messages are above)",
                ]));
            }
            parts.push(obj);
        }
        warnings.push(cat(&[
            "the core's sources in `kestrin_unit_",
            &n.to_string(),
            ".cpp` do not compile as one unit (its messages: ",
            &name,
            ".log); they were compiled one by one",
        ]));
        let whole = cat(&[&name, ".", plan.object_ext]);
        let mut kept = Vec::new();
        for o in objects {
            if o != whole {
                kept.push(o);
            }
        }
        objects = kept;
        objects.extend(parts);
    }
    archive(&host, &plan, &out, &objects);

    // Printed once everything worked: a failed build script runs again
    // anyway, and its error is then the only thing cargo shows besides the
    // compiler's own messages.
    // Cargo shows these in a build of this repository, not in a user's
    // build of the published crate.
    let mut printed = String::new();
    for w in &warnings {
        line(&mut printed, &["cargo:warning=", w]);
    }
    line(&mut printed, &["cargo:rerun-if-changed=core/src"]);
    line(&mut printed, &["cargo:rerun-if-changed=build/toolchain.rs"]);
    line(&mut printed, &["cargo:rerun-if-changed=build/units.rs"]);
    for s in &sources {
        line(&mut printed, &["cargo:rerun-if-changed=", s]);
    }
    for var in ["CXX", "CXXFLAGS", "AR", "CXXSTDLIB"] {
        for name in toolchain::var_names(var, &triple) {
            line(&mut printed, &["cargo:rerun-if-env-changed=", &name]);
        }
    }
    for var in ["MACOSX_DEPLOYMENT_TARGET", "KESTRIN_UNITS", "KESTRIN_SIMULATE_CORE_FAILURE"] {
        line(&mut printed, &["cargo:rerun-if-env-changed=", var]);
    }

    line(&mut printed, &["cargo:rustc-link-search=native=", &out]);
    line(&mut printed, &["cargo:rustc-link-lib=static=", toolchain::LIB]);
    for lib in &plan.link_libs {
        line(&mut printed, &["cargo:rustc-link-lib=", lib]);
    }
    print!("{printed}");
}

/// A number from the environment, if it is set to one.
fn number(var: &str) -> Option<usize> {
    match env::var(var) {
        Ok(value) => value.parse().ok(),
        Err(_) => None,
    }
}

/// Appends `parts` and a newline to `out`.
fn line(out: &mut String, parts: &[&str]) {
    for part in parts {
        out.push_str(part);
    }
    out.push('\n');
}

/// How a source is compiled: the plan's flags at the unit's tier.
struct Compile<'a> {
    plan: &'a Plan,
    include: &'a str,
    simulate_failure: bool,
}

impl Compile<'_> {
    fn command(&self, source: &str, obj: &str, tier: Tier) -> Command {
        let plan = self.plan;
        let mut cmd = command(&plan.compiler);
        cmd.arg(match tier {
            Tier::PerToken => plan.opt_per_token,
            Tier::PerFunction => plan.opt_per_function,
        });
        for flag in &plan.flags {
            cmd.arg(flag);
        }
        if self.simulate_failure {
            cmd.arg(if plan.family == Family::Msvc {
                "/DKESTRIN_SIMULATE_FAILURE"
            } else {
                "-DKESTRIN_SIMULATE_FAILURE"
            });
        }
        for arg in plan.compile_args(self.include, source, obj) {
            cmd.arg(arg);
        }
        cmd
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

/// The `.cpp` files under `dir`, as (path under the root with forward
/// slashes, size); `prefix` is `dir`'s own such path, ending in `/`.
fn collect_sources(dir: &Path, prefix: &str, out: &mut Vec<(String, u64)>) {
    let Ok(entries) = fs::read_dir(dir) else { return };
    for entry in entries.flatten() {
        let path = entry.path();
        let name = entry.file_name();
        let name = name.to_string_lossy();
        if path.is_dir() {
            collect_sources(&path, &cat(&[prefix, &name, "/"]), out);
        } else if name.ends_with(".cpp") {
            let size = match fs::metadata(&path) {
                Ok(m) => m.len(),
                Err(_) => 0,
            };
            out.push((cat(&[prefix, &name]), size));
        }
    }
}

/// The compiler's family, from what it predefines; by its name when it
/// cannot tell.
fn detect_family(host: &Host, compiler: &Tool, out_dir: &Path) -> Family {
    let probe = slashes(&out_dir.join("kestrin_detect.cpp"));
    write_if_changed(&probe, toolchain::DETECT_SOURCE);
    let output =
        command(compiler).arg("-E").arg(&probe).stdin(Stdio::null()).stderr(Stdio::null()).output();
    match output {
        Ok(out) => match toolchain::parse_family(&String::from_utf8_lossy(&out.stdout)) {
            Some(family) => family,
            None => toolchain::guess_family(host, compiler),
        },
        Err(e) => cannot_run(host, "compiler", compiler, e),
    }
}

fn archive(host: &Host, plan: &Plan, out_dir: &str, objects: &[String]) {
    let lib = cat(&[out_dir, "/", &plan.lib_file]);
    let _ = fs::remove_file(&lib);
    let mut cmd = command(&plan.archiver);
    for arg in plan.archive_args(&lib, objects) {
        cmd.arg(arg);
    }
    let status = match cmd.status() {
        Ok(status) => status,
        Err(e) => cannot_run(host, "archiver", &plan.archiver, e),
    };
    if !status.success() {
        fail(&cat(&[
            "the archiver `",
            &plan.archiver.program,
            "` failed on the core's objects",
        ]));
    }
}

fn command(tool: &Tool) -> Command {
    let mut cmd = Command::new(&tool.program);
    for arg in &tool.args {
        cmd.arg(arg);
    }
    cmd
}

fn slashes(path: &Path) -> String {
    let mut s = String::new();
    for c in path.to_string_lossy().chars() {
        s.push(if c == '\\' { '/' } else { c });
    }
    s
}

fn write_if_changed(path: &str, text: &str) {
    let same = match fs::read_to_string(path) {
        Ok(old) => old == text,
        Err(_) => false,
    };
    if !same {
        if let Err(e) = fs::write(path, text) {
            fail(&cat(&["cannot write `", path, "`: ", &e.to_string()]));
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
    fail(&cat(&["cannot run the ", what, " `", &tool.program, "`: ", &e.to_string()]))
}

/// One line that cargo shows under the build script's output, no panic.
fn fail(message: &str) -> ! {
    eprintln!("error: {message}");
    exit(1)
}
