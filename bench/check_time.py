#!/usr/bin/env python3
"""What a user waits for: the whole `cargo check` of the generated crate,
plain (`none`), instrumented with ours (`kestrin`) and with the syn-based
reference (`synref`), which writes into the same runtime.

Dependencies are built first (one untimed check of each variant); then the
variants are checked in turn, run after run, after touching src/lib.rs, so
that machine load falls on all of them alike; each figure is the median.
Incremental compilation is off: every run checks the whole crate.

Then the same runs with the nightly compiler and `-Z time-passes`, for the
split by compiler pass (expansion, type checking, coherence, borrow
checking): the median per pass and variant, and what ours and the
reference add over plain; with `emitted` (our expansion as source) beside
them when it exists.

usage: check_time.py --gen DIR --n N [--runs 3] [--jobs 4] [--no-passes]
"""

import argparse
import os
import re
import resource
import statistics
import subprocess
import sys
import time

VARIANTS = ["none", "kestrin", "synref"]
LABEL = {"none": "plain", "kestrin": "ours", "synref": "syn reference"}
# Passes of `-Z time-passes`: (line name, label). `coherence_checking` runs
# inside `type_check_crate`; type checking is shown without it.
PASSES = [
    ("expand_crate", "expansion (attribute + runtime macros)"),
    ("late_resolve_crate", "name resolution"),
    ("type_check_crate", "type checking, coherence excluded"),
    ("coherence_checking", "coherence"),
    ("MIR_borrow_checking", "borrow checking"),
    ("lint_checking", "lints"),
    ("other", "everything else"),
    ("total", "total (rustc)"),
]
PASS_LINE = re.compile(r"^time:\s+([0-9.]+);.*\s(\S+)\s*$", re.M)


# Debian's proc-macro2 turns on nightly-only proc_macro features when it sees
# a nightly compiler, features that today's nightly no longer has; an empty
# `-Z allow-features` list (which its build script reads) keeps it on the
# stable API. The crates checked here use no unstable feature.
NIGHTLY_FLAGS = "-Zallow-features="


def env_for(target, nightly):
    env = dict(os.environ, CARGO_TARGET_DIR=target, CARGO_INCREMENTAL="0")
    if nightly:
        env["RUSTFLAGS"] = NIGHTLY_FLAGS
    return env


class Took:
    """Wall time of a run and the CPU time (user + system) of cargo and
    the compiler it ran: the CPU time moves less when other work loads the
    machine."""

    def __init__(self, wall, cpu):
        self.wall, self.cpu = wall, cpu


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def run(cmd, cwd, target):
    env = env_for(target, "+nightly" in cmd)
    cpu0, t0 = children_cpu(), time.perf_counter()
    r = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    return r, Took(time.perf_counter() - t0, children_cpu() - cpu0)


def prepare(gen, variants, cmd, target):
    """One untimed run per variant: builds the dependencies and says
    whether the variant compiles. Returns the variants that do."""
    ok = []
    for v in variants:
        d = os.path.join(gen, v)
        r, took = run(cmd, d, target)
        print("  prepare {:<8} {} ({:.1f} s)".format(
            v, "compiles" if r.returncode == 0 else "DOES NOT COMPILE", took.wall))
        if r.returncode == 0:
            ok.append(v)
        else:
            for line in [l for l in r.stderr.splitlines() if l.startswith("error")][:3]:
                print("      " + line)
    sys.stdout.flush()
    return ok


def interleaved(gen, variants, cmd, target, runs, collect):
    """`runs` rounds, each variant once per round after touching its
    src/lib.rs; `collect(result, took)` turns a run into a figure."""
    out = {v: [] for v in variants}
    for _ in range(runs):
        for v in variants:
            d = os.path.join(gen, v)
            os.utime(os.path.join(d, "src", "lib.rs"))
            r, took = run(cmd, d, target)
            if r.returncode == 0:
                fig = collect(r, took)
                if fig is not None:
                    out[v].append(fig)
    return out


def whole_check(a):
    target = os.path.join(a.gen, "target")
    cmd = ["cargo", "check", "--offline", "-q", "-j", str(a.jobs)]
    print("command (in {}/<variant>, after touching src/lib.rs):".format(a.gen))
    print("  CARGO_INCREMENTAL=0 CARGO_TARGET_DIR={} {}".format(target, " ".join(cmd)))
    print("  {} functions; variants {}; {} runs interleaved, median".format(
        a.n, ", ".join(VARIANTS), a.runs))
    ok = prepare(a.gen, VARIANTS, cmd, target)
    took = interleaved(a.gen, ok, cmd, target, a.runs, lambda r, t: t)
    for kind in ("wall", "cpu"):
        times = {v: [getattr(t, kind) for t in ts] for v, ts in took.items()}
        print()
        if kind == "wall":
            print("  wall time (what the user waits for)")
        else:
            print("  CPU time, user + system, of cargo and rustc (less moved by machine load)")
        report(times)


def report(times):
    med = {v: statistics.median(t) for v, t in times.items() if t}
    print("  {:<16} {:>9} {:>9} {:>9} {:>14}".format("variant", "median s", "min s", "max s",
                                                    "added over plain"))
    for v in VARIANTS:
        if v not in med:
            print("  {:<16} {:>9}".format(LABEL[v], "no figure"))
            continue
        added = ""
        if v != "none" and "none" in med:
            added = "{:+9.2f} s".format(med[v] - med["none"])
        print("  {:<16} {:9.2f} {:9.2f} {:9.2f} {:>14}".format(
            LABEL[v], med[v], min(times[v]), max(times[v]), added))
    if all(v in med for v in VARIANTS):
        ours, ref = med["kestrin"] - med["none"], med["synref"] - med["none"]
        if ref > 0:
            ratio = ours / ref
            print("  ratio ours-added / reference-added = {:.2f}   (target <= 0.5: {})".format(
                ratio, "met" if ratio <= 0.5 else "MISSED"))
        else:
            print("  ratio ours-added / reference-added: no figure (the reference adds nothing)")
        # On a busy machine the fastest run is the least disturbed one:
        # shown next to the medians, not instead of them.
        best = {v: min(times[v]) for v in VARIANTS}
        if best["synref"] > best["none"]:
            print("  fastest-run ratio ours-added / reference-added = {:.2f}".format(
                (best["kestrin"] - best["none"]) / (best["synref"] - best["none"])))


def pass_split(a):
    target = os.path.join(a.gen, "target-nightly")
    base = ["cargo", "+nightly", "rustc", "--offline", "-q", "-j", str(a.jobs), "--profile",
            "check", "--lib"]
    cmd = base + ["--", "-Z", "time-passes"]
    print("command (in {}/<variant>, after touching src/lib.rs):".format(a.gen))
    print("  RUSTFLAGS={} CARGO_INCREMENTAL=0 CARGO_TARGET_DIR={} \\".format(NIGHTLY_FLAGS, target))
    print("    " + " ".join(cmd))
    print("  {} runs interleaved, median per pass; seconds".format(a.runs))
    # `emitted` (the kestrin variant with each function replaced by its
    # expansion, as source), when present: the same code as ours with no
    # attribute to run, so the passes after expansion show what the emitted
    # code costs to check by itself.
    split = VARIANTS + [v for v in ("emitted",) if os.path.isdir(os.path.join(a.gen, v))]
    ok = prepare(a.gen, split, base, target)
    if not ok:
        print("  the nightly compiler checks no variant (no figure)")
        return

    def passes(r, _took):
        seen = {}
        for secs, name in PASS_LINE.findall(r.stderr):
            seen.setdefault(name, float(secs))
        if "type_check_crate" in seen and "coherence_checking" in seen:
            seen["type_check_crate"] -= seen["coherence_checking"]
        if "total" in seen:
            seen["other"] = seen["total"] - sum(seen.get(p, 0.0) for p, _ in PASSES[:-2])
        return seen or None

    runs = interleaved(a.gen, ok, cmd, target, a.runs, passes)
    med = {}
    for v, rs in runs.items():
        med[v] = {p: statistics.median([r[p] for r in rs if p in r])
                  for p, _ in PASSES if any(p in r for r in rs)}
    print()
    cols = [v for v in split if med.get(v)]
    short = {"none": "plain", "kestrin": "ours", "synref": "ref", "emitted": "emitted"}
    head = "  {:<40}".format("pass") + "".join("{:>10}".format(short[v]) for v in cols)
    extra = [v for v in ("kestrin", "synref", "emitted") if v in cols and "none" in cols]
    head += "".join("{:>12}".format("+" + short[v]) for v in extra)
    print(head)
    for p, label in PASSES:
        row = "  {:<40}".format(label)
        for v in cols:
            x = med[v].get(p)
            row += "{:>10}".format("-" if x is None else "{:.3f}".format(x))
        for v in extra:
            x, y = med[v].get(p), med["none"].get(p)
            row += "{:>12}".format("-" if x is None or y is None else "{:+.3f}".format(x - y))
        print(row)
    print("  (+X: what variant X adds over plain; emitted: our expansion as source, no attribute)")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--gen", required=True)
    ap.add_argument("--n", type=int, required=True)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--no-passes", action="store_true")
    a = ap.parse_args()
    a.gen = os.path.abspath(a.gen)
    whole_check(a)
    if not a.no_passes:
        print()
        print("split by compiler pass (nightly compiler, -Z time-passes)")
        pass_split(a)


if __name__ == "__main__":
    main()
