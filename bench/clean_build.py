#!/usr/bin/env python3
"""Clean builds, debug profile, empty target folder each time: the macro
crate beside syn + quote + proc-macro2 alone and the whole syn reference,
at each number of jobs. The builds are interleaved (every variant at every
`-j`, then again), so that load on a shared machine falls on all alike; the
figures are medians, and the ratio is the median of the per-round ratios.

CARGO_INCREMENTAL=0: kestrin-macros is a member of this workspace, where
cargo would otherwise build it incrementally (and its build script too),
which a user's clean build of it as a dependency never does; syn, a
registry crate, is never built incrementally.

`--compare DIR` adds the kestrin-macros of another tree (say, an older
commit unpacked with `git archive`) to the same rounds.

usage: clean_build.py --root DIR --synref DIR [--jobs 1,2,15] [--runs 3] [--out DIR]
                      [--compare DIR]
"""

import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import time


# Crates from Debian's packaged sources, for this command only (the
# workspace's optional `log` dependency has no entry in Cargo.lock).
DEBIAN = os.environ.get("KESTRIN_DEBIAN_CRATES", "/usr/share/cargo/registry")
SOURCE = ["--config", 'source.crates-io.replace-with="debian"',
          "--config", 'source.debian.directory="%s"' % DEBIAN]


def build(cwd, target, jobs, args):
    """Wall and CPU seconds (cargo and everything it ran) of one clean
    build, or None when it failed."""
    shutil.rmtree(target, ignore_errors=True)
    env = dict(os.environ, CARGO_TARGET_DIR=target, CARGO_INCREMENTAL="0")
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    done = subprocess.run(["cargo", "build", "--offline", "-q", "-j", str(jobs)] + SOURCE + args,
                          cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    shutil.rmtree(target, ignore_errors=True)
    if done.returncode != 0:
        sys.stderr.write(done.stderr[-2000:])
        return None
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--synref", required=True)
    ap.add_argument("--jobs", default="1,2,%d" % (os.cpu_count() or 2))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--out", default="/tmp")
    ap.add_argument("--compare")
    a = ap.parse_args()
    jobs = []
    for j in a.jobs.split(","):
        if int(j) not in jobs:
            jobs.append(int(j))
    variants = [
        ("kestrin-macros", a.root, ["-p", "kestrin-macros"]),
        ("syn + quote + proc-macro2 alone", a.synref, ["-p", "syn"]),
        ("syn reference macro, whole crate", a.synref, []),
    ]
    if a.compare:
        variants.insert(1, ("kestrin-macros of --compare", a.compare, ["-p", "kestrin-macros"]))
    target = os.path.join(a.out, "clean-build")
    print("command (per variant, in its folder, from an empty target folder):")
    print("  CARGO_INCREMENTAL=0 CARGO_TARGET_DIR=%s cargo build --offline -q -j J [-p CRATE]" % target)
    print("%d rounds, each: every variant at -j %s in turn; load at start %s"
          % (a.runs, ", ".join(map(str, jobs)), load()))
    times = {(v[0], j): [] for v in variants for j in jobs}
    for _ in range(a.runs):
        for j in jobs:
            for name, cwd, args in variants:
                times[(name, j)].append(build(cwd, target, j, args))
    print("load at end %s" % load())
    for j in jobs:
        print("  -j %d" % j)
        for name, _, _ in variants:
            runs = times[(name, j)]
            if any(r is None for r in runs):
                print("    %-34s build failed (no figure)" % name)
                continue
            walls = [r[0] for r in runs]
            cpus = [r[1] for r in runs]
            print("    %-34s median %5.2f s  (min %.2f, max %.2f)   CPU %5.2f s"
                  % (name, statistics.median(walls), min(walls), max(walls),
                     statistics.median(cpus)))
        syn = times[("syn + quote + proc-macro2 alone", j)]
        for name in ("kestrin-macros", "kestrin-macros of --compare"):
            ours = times.get((name, j))
            if ours and all(ours) and all(syn):
                ratios = [o[0] / s[0] for o, s in zip(ours, syn)]
                print("    ratio %s / syn + quote + proc-macro2 alone: %.2f (per round: %s)"
                      % (name, statistics.median(ratios),
                         ", ".join("%.2f" % r for r in ratios)))
    print("  target: at most 0.6 with -j 2, below 1 with -j 1 and with all cores")
    return 0


if __name__ == "__main__":
    sys.exit(main())
