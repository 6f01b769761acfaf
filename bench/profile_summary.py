#!/usr/bin/env python3
"""Short summary of a callgrind profile of `core_bench --once`: instructions
per expansion, the functions with the highest inclusive and self cost.

usage: profile_summary.py CALLGRIND_OUT FUNCTIONS [TOP]
"""

import re
import subprocess
import sys

LINE = re.compile(r"^\s*([0-9,]+) \(\s*([0-9.]+)%\)\s+(.*)$")


def short(name):
    name = re.sub(r" \[[^\]]*\]$", "", name)
    m = re.match(r"^([^ :]*[/.][^ :]*|\?\?\?):(?!:)", name)
    if m:
        name = name[m.end():]
    name = name.replace("std::basic_string_view<char, std::char_traits<char> >", "string_view")
    name = name.replace("std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >", "string")
    name = re.sub(r"std::allocator<[^<>]*>", "", name)
    name = re.sub(r"\((?:[^()]|\([^()]*\))*\)", "()", name)
    return name[:110]


def table(path, inclusive):
    args = ["callgrind_annotate", "--auto=no", "--threshold=100",
            "--inclusive=" + ("yes" if inclusive else "no"), path]
    out = subprocess.run(args, capture_output=True, text=True).stdout
    best = {}
    for line in out.splitlines():
        m = LINE.match(line)
        if not m or "PROGRAM TOTALS" in line:
            continue
        ir = int(m.group(1).replace(",", ""))
        name = short(m.group(3))
        best[name] = best.get(name, 0) + ir if not inclusive else max(best.get(name, 0), ir)
    return sorted(best.items(), key=lambda kv: -kv[1])


def main():
    path, n = sys.argv[1], int(sys.argv[2])
    top = int(sys.argv[3]) if len(sys.argv) > 3 else 14
    incl = table(path, True)
    if not incl:
        print("  no profile data")
        return
    total = incl[0][1]
    print("  {:,} instructions for {} expansions = {:,.0f} per expansion".format(total, n, total / n))
    print("  inclusive (function and what it calls):")
    shown = 0
    for name, ir in incl:
        if ir >= total * 0.999 or "main" in name or "libc_start" in name or name.startswith("0x"):
            continue
        print("    {:5.1f}%  {}".format(100.0 * ir / total, name))
        shown += 1
        if shown == top:
            break
    print("  self (instructions in the function itself):")
    for name, ir in table(path, False)[:top]:
        print("    {:5.1f}%  {}".format(100.0 * ir / total, name))


if __name__ == "__main__":
    main()
