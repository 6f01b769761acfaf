#!/usr/bin/env python3
"""Times `cargo check` of each crate that gen.py wrote, interleaved, and
prints the median and what each shape adds per function over its plain
counterpart. The runs are check_time.py's."""
import argparse
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from check_time import interleaved, prepare  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--n", type=int, required=True)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--jobs", type=int, default=2)
    a = ap.parse_args()
    shapes = [line.rstrip("\n").split("\t") for line in open(os.path.join(a.dir, "shapes.txt"))]
    target = os.path.join(a.dir, "target")
    cmd = ["cargo", "check", "--offline", "-q", "-j", str(a.jobs)]
    print("command (in %s/<shape>, after touching src/lib.rs):" % a.dir)
    print("  CARGO_INCREMENTAL=0 CARGO_TARGET_DIR=%s %s" % (target, " ".join(cmd)))
    ok = prepare(a.dir, [name for name, _ in shapes], cmd, target)
    took = interleaved(a.dir, ok, cmd, target, a.runs, lambda r, t: t.wall)
    med = {k: statistics.median(v) for k, v in took.items() if v}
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
