#!/usr/bin/env python3
"""Times `cargo check` of each crate that gen.py wrote, interleaved, and
prints the median and what each shape adds per function over its plain
counterpart."""
import argparse
import os
import statistics
import subprocess
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--n", type=int, required=True)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--jobs", type=int, default=2)
    a = ap.parse_args()
    shapes = [line.rstrip("\n").split("\t") for line in open(os.path.join(a.dir, "shapes.txt"))]
    env = dict(os.environ, CARGO_INCREMENTAL="0", CARGO_TARGET_DIR=os.path.join(a.dir, "target"))
    cmd = ["cargo", "check", "--offline", "-q", "-j", str(a.jobs)]
    print("command (in %s/<shape>, after touching src/lib.rs):" % a.dir)
    print("  CARGO_INCREMENTAL=0 CARGO_TARGET_DIR=%s/target %s" % (a.dir, " ".join(cmd)))
    ok = {}
    for name, _ in shapes:
        r = subprocess.run(cmd, cwd=os.path.join(a.dir, name), env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        ok[name] = r.returncode == 0
        if not ok[name]:
            print("  %s DOES NOT COMPILE: %s" % (name, r.stderr.strip().splitlines()[:1]))
    times = {name: [] for name, _ in shapes if ok[name]}
    for _ in range(a.runs):
        for name in times:
            d = os.path.join(a.dir, name)
            os.utime(os.path.join(d, "src", "lib.rs"))
            t0 = time.monotonic()
            subprocess.run(cmd, cwd=d, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            times[name].append(time.monotonic() - t0)
    med = {k: statistics.median(v) for k, v in times.items()}
    print("  %d functions per crate, %d runs interleaved, median" % (a.n, a.runs))
    print("  %-16s %-58s %8s %14s" % ("shape", "", "check s", "per fn over plain"))
    for name, what in shapes:
        if name not in med:
            continue
        base = "async_plain" if name.startswith("async") else "plain"
        extra = ""
        if name != base and base in med:
            extra = "%+10.0f us" % ((med[name] - med[base]) / a.n * 1e6)
        print("  %-16s %-58s %8.2f %14s" % (name, what, med[name], extra))


if __name__ == "__main__":
    main()
