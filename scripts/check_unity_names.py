#!/usr/bin/env python3
"""Names that would clash when the build script includes several core
sources in one translation unit.

build.rs compiles the core as a few unity units: every source's internal
names (anonymous namespaces, `static`) share one scope with the other
sources of its unit. Two helpers of one name and signature fail to compile
there (the build script then compiles that unit source by source, slower);
two of one name and different signatures compile, and a call may pick the
other file's overload. This lists every internal function or variable
defined in two sources, from the debug information of the core's objects
(a -O0 -g build, where no helper is inlined away).

usage: check_unity_names.py OBJECT...   (exit 1 when a name is defined twice)
"""

import collections
import re
import subprocess
import sys

CLONE = re.compile(r" \[clone [^\]]*\]")


def internal_names(obj):
    """(name without parameters, defining source) of each internal symbol
    defined in a .cpp file of the object."""
    out = subprocess.run(["nm", "-C", "-l", "--defined-only", obj],
                         capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        fields = line.split(None, 2)
        if len(fields) < 3 or fields[1] not in "tdbr" or "\t" not in fields[2]:
            continue
        name, where = fields[2].rsplit("\t", 1)
        source = where.rsplit(":", 1)[0]
        if not source.endswith(".cpp"):
            continue  # from a header: the same definition in every unit
        if name.startswith("_"):
            continue  # the compiler's own (sanitizer constructors and the like)
        name = CLONE.sub("", name).replace("(anonymous namespace)", "{anon}")
        yield name.split("(", 1)[0], source


def main(objects):
    defined = collections.defaultdict(set)
    for obj in objects:
        for name, source in internal_names(obj):
            defined[name].add(source)
    clashes = {n: s for n, s in defined.items() if len(s) > 1}
    for name, sources in sorted(clashes.items()):
        print(f"{name}: defined in {', '.join(sorted(sources))}")
    if clashes:
        print("these internal names clash when the sources share a unity unit: "
              "rename one (a name that says what the file's helper does), or "
              "move a shared helper into a header", file=sys.stderr)
        return 1
    print(f"no internal name is defined in two of {len(objects)} objects")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
