#!/usr/bin/env python3
"""Instrument every function of a real crate with `#[kestrin::instrument]`
and check that it still builds and passes the same tests as a plain copy.

    instrument_crate.py [--mode skip_all|debug|both] [--work DIR] CRATE...

CRATE is a name from crates.toml (or `all`). For each crate the tool makes
a plain copy and one instrumented copy per mode, builds and tests each one
offline against Debian's crate sources, and prints functions instrumented,
build result, tests passed/failed and build time side by side. It exits
non-zero when an instrumented copy builds differently from the plain one
or ends with a different set of passing or failing tests.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time
import tomllib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import rsscan  # noqa: E402

ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
KESTRIN = os.path.join(ROOT, "kestrin")
REGISTRY = "/usr/share/cargo/registry"
CARGO_CONFIG = [
    "--config", 'source.crates-io.replace-with="debian"',
    "--config", 'source.debian.directory="%s"' % REGISTRY,
    "--config", "net.offline=true",
]
MODES = ("skip_all", "debug")


def load_config():
    with open(os.path.join(HERE, "crates.toml"), "rb") as f:
        return tomllib.load(f)


# ---------------------------------------------------------------- Cargo.toml


def _drop_section(text, header):
    """Remove a `[header]` table (up to the next table header)."""
    pat = re.compile(r"^\[%s\]\n(?:(?!\[).*\n?)*" % re.escape(header), re.M)
    new, n = pat.subn("", text)
    if not n:
        raise SystemExit("Cargo.toml has no [%s] table" % header)
    return new


def _drop_missing_targets(text, cratedir):
    """Remove `[[example]]`, `[[test]]` and `[[bench]]` tables whose source
    file is not shipped (Debian leaves some out)."""
    default_dir = {"example": "examples", "test": "tests", "bench": "benches"}
    pat = re.compile(r"^\[\[(example|test|bench)\]\]\n(?:(?!\[).*\n?)*", re.M)

    def keep(m):
        block = m.group(0)
        pm = re.search(r'^path\s*=\s*"([^"]+)"', block, re.M)
        nm = re.search(r'^name\s*=\s*"([^"]+)"', block, re.M)
        if pm:
            cands = [pm.group(1)]
        else:
            d = default_dir[m.group(1)]
            cands = ["%s/%s.rs" % (d, nm.group(1)), "%s/%s/main.rs" % (d, nm.group(1))]
        return block if any(os.path.exists(os.path.join(cratedir, c)) for c in cands) else ""
    return pat.sub(keep, text)


def edit_manifest(path, cfg, edition_out, edition=None):
    with open(path) as f:
        text = f.read()
    if edition:
        # Both copies in another edition than the crate's own: how the
        # attribute does on code of that edition (where the plain copy
        # still builds).
        text, n = re.subn(r'^edition\s*=\s*"\d+"', 'edition = "%s"' % edition, text, flags=re.M)
        if not n:
            text = re.sub(r'^\[package\]\n', '[package]\nedition = "%s"\n' % edition, text, count=1, flags=re.M)
        # An older minimum Rust version would refuse the newer edition.
        text = re.sub(r'^rust-version\s*=.*\n', '', text, flags=re.M)
    text = _drop_missing_targets(text, os.path.dirname(path))
    for dep in cfg.get("drop_dev_deps", []):
        text = _drop_section(text, "dev-dependencies.%s" % dep)
    for dep, ver in cfg.get("dev_dep_versions", {}).items():
        pat = re.compile(r"(^\[dev-dependencies\.%s\]\n(?:(?!\[).*\n)*?version = )\"[^\"]*\"" % re.escape(dep), re.M)
        text, n = pat.subn(r'\g<1>"%s"' % ver, text)
        if not n:
            raise SystemExit("Cargo.toml has no version for dev-dependency %s" % dep)
    if re.search(r"^\[dependencies\.kestrin\]|^kestrin\s*=", text, re.M):
        raise SystemExit("crate already depends on kestrin")
    m = re.search(r'^edition\s*=\s*"(\d+)"', text, re.M)
    edition_out.append(m.group(1) if m else "2015")
    name = re.search(r'^\[package\]\n(?:(?!\[).*\n)*?name\s*=\s*"([^"]+)"', text, re.M).group(1)
    text = text.rstrip("\n") + "\n\n[dependencies.kestrin]\npath = \"%s\"\n" % KESTRIN
    if cfg.get("patch_self"):
        text += "\n[patch.crates-io.%s]\npath = \".\"\n" % name
    text += "\n[workspace]\n"
    with open(path, "w") as f:
        f.write(text)
    return name


def build_script(cratedir):
    with open(os.path.join(cratedir, "Cargo.toml")) as f:
        m = re.search(r'^build\s*=\s*"([^"]+)"', f.read(), re.M)
    return os.path.normpath(os.path.join(cratedir, m.group(1) if m else "build.rs"))


# ---------------------------------------------------------------- instrumenting


def rust_files(cratedir, dirs):
    out = []
    for d in dirs:
        for base, subdirs, files in os.walk(os.path.join(cratedir, d)):
            subdirs.sort()
            for f in sorted(files):
                if f.endswith(".rs"):
                    out.append(os.path.join(base, f))
    return out


def crate_roots(cratedir, files):
    """Files that are crate roots: lib.rs / main.rs and each tests/*.rs."""
    roots = []
    for f in files:
        rel = os.path.relpath(f, cratedir)
        parts = rel.split(os.sep)
        if rel in ("src/lib.rs", "src/main.rs") or (len(parts) == 2 and parts[0] in ("tests", "examples", "benches")):
            roots.append(f)
    return roots


def add_extern_crate(src):
    """Put `extern crate kestrin;` after the inner attributes, on their line."""
    toks = rsscan.lex(src)
    tree = rsscan.build_tree(toks)
    pos = 0
    i = 0
    while i + 2 < len(tree) and rsscan.is_tok(tree[i], "#") and rsscan.is_tok(tree[i + 1], "!") \
            and rsscan.is_group(tree[i + 2], "["):
        pos = tree[i + 2].end
        i += 3
    return src[:pos] + " extern crate kestrin; " + src[pos:]


# A test-only module appended to each test crate root: before `main`, it
# installs a global subscriber that enables every level and formats every
# field value (into nothing), so that the emitted code runs its whole path,
# Debug formatting included, at a small constant cost per call.
SUBSCRIBER_HOOK = " ".join(line.strip() for line in """
#[cfg(test)] #[allow(unsafe_code, non_upper_case_globals, dead_code, missing_docs, unused_imports)]
mod __kestrin_realcrates_hook {
    extern crate std as s;
    use self::s::fmt::Write;
    use self::s::sync::atomic::{AtomicU64, Ordering};
    struct Discard;
    impl Write for Discard { fn write_str(&mut self, _: &str) -> s::fmt::Result { Ok(()) } }
    fn render(fields: &::kestrin::field::FieldSet<'_>) {
        for (name, value) in fields.iter() {
            let _ = Discard.write_str(name);
            if let Some(v) = value { let _ = write!(Discard, "{:?}", v); }
        }
    }
    struct Sub(AtomicU64);
    impl ::kestrin::Subscriber for Sub {
        fn enabled(&self, _: ::kestrin::Level, _: &str) -> bool { true }
        fn new_span(&self, a: &::kestrin::Attributes<'_>) -> ::kestrin::Id {
            render(a.fields()); ::kestrin::Id::from_u64(self.0.fetch_add(1, Ordering::Relaxed))
        }
        fn record(&self, _: ::kestrin::Id, f: &::kestrin::field::FieldSet<'_>) { render(f) }
        fn follows_from(&self, _: ::kestrin::Id, _: ::kestrin::Id) {}
        fn event(&self, e: &::kestrin::Event<'_>) { render(e.fields()) }
        fn enter(&self, _: ::kestrin::Id) {}
        fn exit(&self, _: ::kestrin::Id) {}
        fn close(&self, _: ::kestrin::Id) {}
    }
    #[used] #[unsafe(link_section = ".init_array")]
    static INIT: extern "C" fn() = {
        extern "C" fn init() { let _ = ::kestrin::dispatch::set_global_default(Sub(AtomicU64::new(1))); }
        init
    };
}
""".strip().splitlines()) + "\n"


def add_subscriber_hook(src, edition="2021"):
    """Install, before `main` of a test binary, a global subscriber that
    enables every level and formats every field, so the emitted code runs
    its whole path. Appended after the last line; nothing above moves."""
    src = re.sub(r"#!\[forbid\(unsafe_code\)\]", "#![deny(unsafe_code)]", src)
    if not src.endswith("\n"):
        src += "\n"
    hook = SUBSCRIBER_HOOK
    if edition != "2024":
        # Older parsers among the crates' dev-dependencies (version-sync's
        # syn) cannot read the 2024 form, which only 2024 requires.
        hook = hook.replace('#[unsafe(link_section = ".init_array")]', '#[link_section = ".init_array"]')
    return src + hook


def hook_roots(cratedir, cfg, edition="2021"):
    """Add the subscriber hook to every test crate root of a copy."""
    files = rust_files(cratedir, cfg.get("dirs", ["src"]))
    for f in crate_roots(cratedir, files):
        with open(f, encoding="utf-8") as fh:
            src = fh.read()
        with open(f, "w", encoding="utf-8") as fh:
            fh.write(add_subscriber_hook(src, edition))


def link_kestrin_2015(cratedir, cfg):
    """An edition-2015 crate reaches `::kestrin` only through `extern crate`:
    put it in every crate root of a copy, plain included, so that the hook
    and the attribute's paths resolve and the copies stay alike."""
    files = rust_files(cratedir, cfg.get("dirs", ["src"]))
    for f in crate_roots(cratedir, files):
        with open(f, encoding="utf-8") as fh:
            src = fh.read()
        with open(f, "w", encoding="utf-8") as fh:
            fh.write(add_extern_crate(src))


def instrument_copy(cratedir, cfg, mode):
    files = [f for f in rust_files(cratedir, cfg.get("dirs", ["src"]))
             if os.path.normpath(f) != build_script(cratedir)]
    facts = rsscan.CrateFacts()
    sources = {}
    for f in files:
        with open(f, encoding="utf-8") as fh:
            sources[f] = fh.read()
        facts.scan(rsscan.build_tree(rsscan.lex(sources[f])))
    sites = []
    consts = 0
    for f in files:
        src = sources[f]
        rel = os.path.relpath(f, cratedir)
        plain_fns = {e.split(":", 1)[1] for e in cfg.get("debug_skip_all", []) if e.split(":", 1)[0] == rel}
        new, chosen, cfns = rsscan.instrument_source(src, facts, mode, plain_fns)
        if new.count("\n") != src.count("\n"):
            raise AssertionError("line count changed in %s" % f)
        consts += len(cfns)
        for s in chosen:
            sites.append({"file": rel, "line": s.line, "fn": s.name, "attr": s.attr_args})
        if new != src:
            with open(f, "w", encoding="utf-8") as fh:
                fh.write(new)
    return sites, consts


# ---------------------------------------------------------------- cargo


def cargo(args, cwd, target_dir, jobs, log, merge=False, test_args=()):
    env = dict(os.environ)
    env["CARGO_TARGET_DIR"] = target_dir
    env["CARGO_TERM_COLOR"] = "never"
    # full compilations, so that the timed rebuild measures the whole crate
    env["CARGO_INCREMENTAL"] = "0"
    env.pop("RUSTFLAGS", None)
    cmd = ["cargo"] + CARGO_CONFIG + args + ["-j", str(jobs)]
    if test_args:
        cmd += ["--"] + list(test_args)
    t0 = time.monotonic()
    p = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT if merge else subprocess.PIPE, text=True)
    if merge:
        p.stderr = ""
    dt = time.monotonic() - t0
    with open(log, "a") as f:
        f.write("$ %s\n--- stdout\n%s\n--- stderr\n%s\n--- rc %d, %.1fs\n\n" % (" ".join(cmd), p.stdout, p.stderr, p.returncode, dt))
    return p, dt


RUNNING = re.compile(r"^\s+Running (?:unittests )?(\S+)")
DOCTESTS = re.compile(r"^\s+Doc-tests (\S+)")
RESULT = re.compile(r"^test (.+?) \.\.\. (ok|FAILED|ignored(?:, .*)?)$")


def parse_tests(stdout_and_stderr):
    """Map `target :: test name` to ok / FAILED / ignored."""
    out = {}
    target = "?"
    for line in stdout_and_stderr.splitlines():
        m = RUNNING.match(line)
        if m:
            target = m.group(1)
            continue
        m = DOCTESTS.match(line)
        if m:
            target = "doc:" + m.group(1)
            continue
        m = RESULT.match(line)
        if m:
            res = m.group(2)
            out["%s :: %s" % (target, m.group(1))] = "ignored" if res.startswith("ignored") else res
    return out


def compiler_errors(stderr):
    """The compiler's error messages with their first location, deduplicated."""
    errs = []
    lines = stderr.splitlines()
    for i, line in enumerate(lines):
        if line.startswith("error") and not line.startswith("error: could not compile"):
            loc = ""
            for nxt in lines[i + 1:i + 4]:
                m = re.match(r"\s*--> (.*)", nxt)
                if m:
                    loc = m.group(1)
                    break
            e = "%s  [%s]" % (line, loc) if loc else line
            if e not in errs:
                errs.append(e)
    return errs


def crate_warnings(stderr):
    out = []
    lines = stderr.splitlines()
    for i, line in enumerate(lines):
        if line.startswith("warning") and "generated" not in line and "unused manifest key" not in line:
            loc = ""
            for nxt in lines[i + 1:i + 4]:
                m = re.match(r"\s*--> (.*)", nxt)
                if m:
                    loc = m.group(1)
                    break
            out.append("%s  [%s]" % (line, loc) if loc else line)
    return out


def warning_key(warning, cratedir):
    """A warning as the copies compare it: without its location, and with the
    copy's own folder (which cargo's manifest warnings name) written alike."""
    return re.sub(r"\s+\[.*\]$", "", warning).replace(os.path.abspath(cratedir), "<copy>")


def touch_sources(cratedir):
    now = time.time()
    for base, _, files in os.walk(cratedir):
        for f in files:
            if f.endswith(".rs"):
                os.utime(os.path.join(base, f), (now, now))


def build_and_test(cratedir, cfg, target_dir, jobs, timing):
    log = os.path.join(cratedir, "..", os.path.basename(cratedir) + ".log")
    if os.path.exists(log):
        os.remove(log)
    feats = ["--features", ",".join(cfg["features"])] if cfg.get("features") else []
    targets = list(cfg.get("targets", []))
    res = {"log": os.path.abspath(log)}
    p, dt = cargo(["test", "--no-run"] + feats + targets, cratedir, target_dir, jobs, log)
    res["build_ok"] = p.returncode == 0
    res["build_time"] = round(dt, 1)
    res["errors"] = compiler_errors(p.stderr)
    res["warnings"] = crate_warnings(p.stderr)
    res["tests"] = {}
    if not res["build_ok"]:
        return res
    if timing:
        # rebuild only this crate's own units, with every dependency warm
        touch_sources(cratedir)
        p, dt = cargo(["test", "--no-run"] + feats + targets, cratedir, target_dir, jobs, log)
        res["build_time"] = round(dt, 1)
    runs = [targets] if targets else [[]]
    if targets and cfg.get("doc"):
        runs.append(["--doc"])
    out = ""
    for t in runs:
        skips = [a for name in cfg.get("skip_tests", []) for a in ("--skip", name)]
        p, _ = cargo(["test", "--no-fail-fast"] + feats + t, cratedir, target_dir, jobs, log,
                     merge=True, test_args=skips)
        out += p.stdout + "\n"
    res["tests"] = parse_tests(out)
    return res


def counts(tests):
    c = {"ok": 0, "FAILED": 0, "ignored": 0}
    for v in tests.values():
        c[v] += 1
    return c


# ---------------------------------------------------------------- driver


def prepare(cfg, dest, hook, edition=None):
    if os.path.exists(dest):
        shutil.rmtree(dest)
    shutil.copytree(cfg["source"], dest, symlinks=True, ignore=shutil.ignore_patterns("target", "Cargo.lock", ".cargo"))
    editions = []
    edit_manifest(os.path.join(dest, "Cargo.toml"), cfg, editions, edition)
    return editions[0]


def run_crate(name, cfg, modes, work, jobs, timing, hook, edition=None):
    base = os.path.join(work, name)
    os.makedirs(base, exist_ok=True)
    target_dir = os.path.join(work, "target")
    report = {"crate": name, "source": cfg["source"]}
    plain = os.path.join(base, "plain")
    edition = prepare(cfg, plain, hook, edition)
    if edition == "2015":
        link_kestrin_2015(plain, cfg)
    if hook:
        hook_roots(plain, cfg, edition)
    report["plain"] = build_and_test(plain, cfg, target_dir, jobs, timing)
    ok = True
    for mode in modes:
        d = os.path.join(base, mode)
        prepare(cfg, d, hook, edition)
        sites, consts = instrument_copy(d, cfg, mode)
        if edition == "2015":
            link_kestrin_2015(d, cfg)
        if hook:
            hook_roots(d, cfg, edition)
        r = build_and_test(d, cfg, target_dir, jobs, timing)
        r["instrumented"] = len(sites)
        r["const_fns_left"] = consts
        r["sites"] = sites
        pt, it = report["plain"]["tests"], r["tests"]
        r["only_plain"] = sorted(k for k in pt if it.get(k) != pt[k])
        r["only_instrumented"] = sorted(k for k in it if pt.get(k) != it[k])
        plain_warn = set(warning_key(w, plain) for w in report["plain"]["warnings"])
        r["new_warnings"] = [w for w in r["warnings"] if warning_key(w, d) not in plain_warn]
        r["same"] = (r["build_ok"] == report["plain"]["build_ok"] and not r["only_plain"] and not r["only_instrumented"])
        ok = ok and r["same"]
        report[mode] = r
    report["same"] = ok
    with open(os.path.join(base, "report.json"), "w") as f:
        json.dump(report, f, indent=1, sort_keys=True)
    return report


def summarize(report, modes):
    p = report["plain"]
    pc = counts(p["tests"])
    lines = ["== %s (%s)" % (report["crate"], report["source"])]
    lines.append("   %-9s build %-4s %6.1fs  tests ok %4d failed %3d ignored %3d" % (
        "plain", "ok" if p["build_ok"] else "FAIL", p["build_time"], pc["ok"], pc["FAILED"], pc["ignored"]))
    for mode in modes:
        r = report[mode]
        c = counts(r["tests"])
        lines.append("   %-9s build %-4s %6.1fs  tests ok %4d failed %3d ignored %3d  fns %4d (const fns left %d)  %s" % (
            mode, "ok" if r["build_ok"] else "FAIL", r["build_time"], c["ok"], c["FAILED"], c["ignored"],
            r["instrumented"], r["const_fns_left"], "SAME" if r["same"] else "DIFFERENT"))
        for e in r["errors"][:15]:
            lines.append("      error: " + e)
        if len(r["errors"]) > 15:
            lines.append("      ... %d more errors (see %s)" % (len(r["errors"]) - 15, r["log"]))
        for k in r["only_plain"][:15]:
            lines.append("      plain %s, instrumented %s: %s" % (p["tests"].get(k), r["tests"].get(k, "missing"), k))
        for k in r["only_instrumented"][:15]:
            if k not in p["tests"]:
                lines.append("      only in instrumented (%s): %s" % (r["tests"][k], k))
        for w in r["new_warnings"][:10]:
            lines.append("      new " + w)
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("crates", nargs="+", help="names from crates.toml, or `all`")
    ap.add_argument("--mode", choices=MODES + ("both",), default="both")
    ap.add_argument("--work", default=os.path.join(ROOT, "target", "realcrates"))
    ap.add_argument("-j", "--jobs", type=int, default=min(8, os.cpu_count() or 2))
    ap.add_argument("--no-subscriber", action="store_true",
                    help="do not install the silent TRACE subscriber in the test binaries")
    ap.add_argument("--no-timing", action="store_true", help="skip the warm rebuild that measures build time")
    ap.add_argument("--edition", choices=("2015", "2018", "2021", "2024"),
                    help="build both copies in this edition instead of the crate's own")
    args = ap.parse_args()
    conf = load_config()
    names = list(conf) if args.crates == ["all"] else args.crates
    for n in names:
        if n not in conf:
            ap.error("unknown crate %s (known: %s)" % (n, ", ".join(conf)))
    modes = MODES if args.mode == "both" else (args.mode,)
    os.makedirs(args.work, exist_ok=True)
    all_same = True
    for n in names:
        rep = run_crate(n, conf[n], modes, args.work, args.jobs, not args.no_timing, not args.no_subscriber,
                        args.edition)
        print(summarize(rep, modes), flush=True)
        all_same = all_same and rep["same"] and rep["plain"]["build_ok"]
    print("all instrumented copies match their plain copies" if all_same else "DIFFERENCES FOUND")
    return 0 if all_same else 1


if __name__ == "__main__":
    sys.exit(main())
