#!/usr/bin/env python3
"""Macro-expansion time inside the compiler, per variant of the generated
crate: the `expand_crate` line of `-Z time-passes` (stable compiler with
RUSTC_BOOTSTRAP=1), median of several runs, the variants interleaved run by
run so that drift on a noisy machine hits all of them alike.

Per-function cost = (median of the variant - median of `none`) / N.

The `emitted` variant, when present, is the kestrin variant with every
function replaced by its expansion (by the core's kestrin-expand tool): it
splits our cost into the attribute call and the runtime macros it emits.

usage: expand_time.py --gen DIR --n N [--runs 5] [--target-dir DIR]
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import time

ORDER = ["none", "identity", "walk", "emitted", "kestrin", "synref"]
LABEL = {
    "none": "no attribute",
    "identity": "identity floor",
    "walk": "walking floor",
    "emitted": "emitted code, no macro",
    "kestrin": "#[kestrin::instrument]",
    "synref": "syn reference",
}
# Per-function figures quoted for this kind of machine (syn 1, 2,000 fns).
QUOTED = {"identity": 54, "walk": 200, "synref": 1300}

EXPAND = re.compile(r"^time:\s+([0-9.]+);.*\sexpand_crate\s*$", re.M)


JOBS = ["-j", str(os.cpu_count() or 2)]


def cargo(variant_dir, target_dir, extra):
    env = dict(os.environ, RUSTC_BOOTSTRAP="1", CARGO_TARGET_DIR=target_dir,
               CARGO_INCREMENTAL="0")
    cmd = ["cargo", "rustc", "--offline", "--profile", "check", "--lib", "-q"] + JOBS + extra
    return subprocess.run(cmd, cwd=variant_dir, env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)


def same_output(gen, target, variants):
    """The comparison with the syn reference is fair only if both macros
    emit the same code: compares the fully expanded crates, with the crate
    name (which `module_path!()` puts into the code) normalised."""
    if "kestrin" not in variants or "synref" not in variants:
        return False
    text = {}
    for v in ("kestrin", "synref"):
        d = os.path.join(gen, v)
        os.utime(os.path.join(d, "src", "lib.rs"))
        env = dict(os.environ, RUSTC_BOOTSTRAP="1", CARGO_TARGET_DIR=target, CARGO_INCREMENTAL="0")
        r = subprocess.run(["cargo", "rustc", "--offline", "--profile", "check", "--lib", "-q", "--",
                            "-Z", "unpretty=expanded"], cwd=d, env=env, capture_output=True, text=True)
        text[v] = r.stdout.replace("gen_" + v, "gen_X").replace(v + " variant", "X variant").splitlines()
    if text["kestrin"] and text["kestrin"] == text["synref"]:
        print("  kestrin and the syn reference expand the crate to the same code ({} lines)".format(
            len(text["kestrin"])))
        return True
    first = next((i for i, (x, y) in enumerate(zip(text["kestrin"], text["synref"])) if x != y),
                 min(len(text["kestrin"]), len(text["synref"])))
    print("  NOTE: kestrin and the syn reference expand differently, first at line {}:".format(first + 1))
    for v in ("kestrin", "synref"):
        line = text[v][first] if first < len(text[v]) else "<end>"
        print("    {:<8} {}".format(v, line.strip()[:100]))
    print("  (the reference keeps the wrapper it always wrote; ratios to it include what the")
    print("  two expansions cost to expand further, and its attribute call alone is not shown)")
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--gen", required=True)
    ap.add_argument("--n", type=int, required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--target-dir", default=None)
    ap.add_argument("--variants", default=",".join(ORDER))
    ap.add_argument("--jobs", type=int, default=None)
    a = ap.parse_args()
    if a.jobs:
        JOBS[1] = str(a.jobs)
    a.gen = os.path.abspath(a.gen)
    target = os.path.abspath(a.target_dir or os.path.join(a.gen, "target"))
    variants = [v for v in ORDER if v in a.variants.split(",")
                and os.path.isdir(os.path.join(a.gen, v))]

    print("command (per variant, in {}/<variant>, after touching src/lib.rs):".format(a.gen))
    print("  RUSTC_BOOTSTRAP=1 CARGO_INCREMENTAL=0 CARGO_TARGET_DIR={} \\".format(target))
    print("    cargo rustc --offline --profile check --lib -q {} -- -Z time-passes -Z unpretty=expanded"
          .format(" ".join(JOBS)))
    print("  ('expand_crate' line; unpretty stops the compiler after expansion, which is not")
    print("  changed by it; each variant is first checked to compile with plain 'cargo rustc')")
    print("proc macros at the dev (debug) profile; {} functions; {} runs, interleaved".format(a.n, a.runs))

    ok = {}
    for v in variants:
        d = os.path.join(a.gen, v)
        t0 = time.time()
        r = cargo(d, target, [])
        ok[v] = r.returncode == 0
        status = "compiles" if ok[v] else "DOES NOT COMPILE"
        print("  prepare {:<9} {} ({:.1f} s)".format(v, status, time.time() - t0))
        if not ok[v]:
            errs = [l for l in r.stderr.splitlines() if l.startswith("error")]
            for l in errs[:3]:
                print("      " + l)
    sys.stdout.flush()

    same = same_output(a.gen, target, variants)

    times = {v: [] for v in variants}
    for run in range(a.runs):
        for v in variants:
            d = os.path.join(a.gen, v)
            os.utime(os.path.join(d, "src", "lib.rs"))
            r = cargo(d, target, ["--", "-Z", "time-passes", "-Z", "unpretty=expanded"])
            m = EXPAND.findall(r.stderr)
            if m:
                times[v].append(float(m[0]) * 1000.0)
    print()
    print("  {:<24} {:>10} {:>10} {:>10} {:>16}".format("variant", "median ms", "min ms", "max ms",
                                                        "per fn over none"))
    med = {}
    for v in variants:
        if not times[v]:
            print("  {:<24} {:>10}".format(LABEL[v], "no figure"))
            continue
        med[v] = statistics.median(times[v])
        per = ""
        if "none" in med and v != "none":
            per = "{:10.1f} us".format((med[v] - med["none"]) * 1000.0 / a.n)
            if v in QUOTED:
                per += "  (quoted ~{} us)".format(QUOTED[v])
        note = "" if ok.get(v) else "   [output does not compile]"
        print("  {:<24} {:10.1f} {:10.1f} {:10.1f} {}{}".format(LABEL[v], med[v], min(times[v]),
                                                                max(times[v]), per, note))

    def cost(v):
        return (med[v] - med["none"]) / a.n if v in med and "none" in med else None

    # On a busy machine the fastest run of each variant is the least
    # disturbed one; shown next to the medians, not instead of them.
    if "none" in med:
        best = {v: min(times[v]) for v in med}
        per = ", ".join("{} {:.0f} us".format(v, (best[v] - best["none"]) * 1000.0 / a.n)
                        for v in variants if v in best and v != "none")
        print("  per fn from the fastest runs: " + per)
        if "kestrin" in best:
            for other in ("walk", "synref"):
                d = best.get(other, 0) - best["none"]
                if d > 0:
                    print("  fastest-run ratio ours / {} = {:.2f}".format(
                        LABEL[other], (best["kestrin"] - best["none"]) / d))

    ours = cost("kestrin")
    print()
    if ours is None:
        print("  ours: no figure (the kestrin variant gave no expand_crate time)")
        return
    # expand_crate expands every macro in the crate, the calls that an
    # attribute's output makes included: ours is the attribute and the
    # runtime macros it invokes together, the floors invoke none.
    print("  ours = the attribute and the runtime macros its output invokes, together")
    for other, target_ratio in (("walk", 1.2), ("synref", 0.25)):
        c = cost(other)
        if c is None or c <= 0:
            print("  ours / {}: no figure".format(LABEL[other]))
            continue
        ratio = ours / c
        verdict = "met" if ratio <= target_ratio else "MISSED"
        print("  ratio ours / {:<15} = {:5.2f}   (target <= {}: {})".format(LABEL[other], ratio,
                                                                          target_ratio, verdict))

    # The kestrin and syn variants also pay for the runtime macros they emit
    # (`span!`, `event!`, ...); `emitted` is the kestrin variant's output as
    # source, so the difference to it is the attribute call alone.
    if "emitted" in med:
        rt = cost("emitted")
        print()
        print("  of which: parsing and expanding the emitted runtime-macro calls = {:.1f} us per fn"
              .format(rt * 1000.0))
        # `emitted` is our expansion: the reference's attribute call alone
        # is its cost less `emitted` only while both write the same code.
        for v in ("kestrin", "synref") if same else ("kestrin",):
            c = cost(v)
            if c is not None:
                print("  {:<24} attribute call alone (variant - emitted) = {:7.1f} us per fn".format(
                    LABEL[v], (c - rt) * 1000.0))
        walk, syn = cost("walk"), cost("synref")
        if walk and walk > 0:
            print("  ratio (ours - emitted) / walking floor = {:5.2f}".format((ours - rt) / walk))
        if same and syn and syn - rt > 0:
            print("  ratio (ours - emitted) / (syn - emitted) = {:5.2f}".format((ours - rt) / (syn - rt)))


if __name__ == "__main__":
    main()
