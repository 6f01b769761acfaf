#!/usr/bin/env python3
"""Compile-time checks: builds fixture crates and compares the compiler's
diagnostics (level, message, line:column) with each fixture's expected.txt.

Usage: run.py [FIXTURE...]   (default: every fixture under this folder)
"""
import json
import shutil
import os
import re
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent


def expected_of(fixture):
    lines = []
    for raw in (fixture / "expected.txt").read_text().splitlines():
        raw = raw.rstrip()
        if not raw or raw.startswith("#"):
            continue
        level, loc, message = raw.split(" ", 2)
        # A message of several lines: `\n` between them.
        lines.append((level, loc.rstrip(":"), message.replace("\\n", "\n")))
    return lines


def location(span):
    loc = f"{span['line_start']}:{span['column_start']}"
    if span["file_name"] != "src/lib.rs" and not span["file_name"].endswith("/src/lib.rs"):
        loc = f"{span['file_name']}:{loc}"
    return loc


def standalone(fixture):
    """A fixture with a `[workspace]` of its own (excluded from the shared
    one, for instance because it turns on a feature that would otherwise
    reach every fixture through feature unification)."""
    return any(line.strip() == "[workspace]"
               for line in (fixture / "Cargo.toml").read_text().splitlines())


def edition_copy(fixture, edition, root):
    """The fixture as a crate of its own in `edition`: the same sources and
    expected diagnostics, its path dependencies made absolute."""
    copy = root / edition / fixture.name
    if copy.exists():
        shutil.rmtree(copy)
    shutil.copytree(fixture, copy, ignore=shutil.ignore_patterns("target"))
    manifest = (fixture / "Cargo.toml").read_text()
    manifest = re.sub(r'^edition\s*=\s*"\d+"', f'edition = "{edition}"', manifest, flags=re.M)
    manifest = re.sub(r'path\s*=\s*"([^"]+)"',
                      lambda m: f'path = "{(fixture / m.group(1)).resolve()}"', manifest)
    (copy / "Cargo.toml").write_text(manifest + "\n[workspace]\n")
    return copy


def package_name(fixture):
    """The package's name (folders use `_`, package names often `-`)."""
    for line in (fixture / "Cargo.toml").read_text().splitlines():
        m = re.fullmatch(r'\s*name\s*=\s*"([^"]+)"\s*', line)
        if m:
            return m.group(1)
    return fixture.name


def diagnostics(tool, fixtures, target_dir, cwd=HERE, extra=()):
    names = [f.name for f in fixtures]
    cmd = ["cargo", tool, "--offline", "--quiet", "--keep-going",
           "--message-format=json"]
    for f in fixtures:
        cmd += ["-p", package_name(f)]
    if tool == "clippy":
        cmd += ["--", "-D", "warnings", *extra]
    env = dict(os.environ, CARGO_TARGET_DIR=str(target_dir))
    proc = subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, text=True)
    found = {n: [] for n in names}
    for line in proc.stdout.splitlines():
        try:
            msg = json.loads(line)
        except json.JSONDecodeError:
            continue
        if msg.get("reason") != "compiler-message":
            continue
        name = msg["target"]["name"].replace("_", "-")
        pkg = next((n for n in names if n.replace("_", "-") == name), None)
        if pkg is None:
            continue
        d = msg["message"]
        if d["level"] not in ("error", "warning") or not d["spans"]:
            continue
        primary = next((s for s in d["spans"] if s["is_primary"]), d["spans"][0])
        found[pkg].append((d["level"], location(primary), d["message"]))
    return found, proc


def matches(exp, got):
    level, loc, message = exp
    if level != got[0] or loc != got[1]:
        return False
    # `...` stands for any text.
    pattern = ".*".join(re.escape(p) for p in message.split("..."))
    return re.fullmatch(pattern, got[2], re.S) is not None


def compare(fixture, expected, got):
    remaining = list(got)
    problems = []
    for e in expected:
        hit = next((g for g in remaining if matches(e, g)), None)
        if hit is None:
            problems.append(f"  missing:    {e[0]} {e[1]}: {e[2]}")
        else:
            remaining.remove(hit)
    for g in remaining:
        problems.append(f"  unexpected: {g[0]} {g[1]}: {g[2]}")
    return problems


def main():
    wanted = set(sys.argv[1:])
    fixtures = sorted(p for p in HERE.iterdir()
                      if (p / "expected.txt").exists() and (not wanted or p.name in wanted))
    target_dir = Path(os.environ.get("KESTRIN_UI_TARGET", HERE.parent.parent / "target" / "ui"))
    passed = failed = 0
    # The shared workspace in one build per tool, then each standalone
    # fixture in a build (and a target folder) of its own.
    runs = []
    for tool in ("build", "clippy"):
        group = [f for f in fixtures if (tool == "clippy") == (f / "CLIPPY").exists()
                 and not (f / "PARITY").exists()]
        shared = [f for f in group if not standalone(f)]
        if shared:
            runs.append((tool, shared, target_dir, HERE, ()))
        runs += [(tool, [f], target_dir / f.name, f, ()) for f in group if standalone(f)]
    # A fixture with a file named PARITY: clippy on the crate as written and
    # on it with `--cfg instrumented` (which turns its `instrument`
    # attributes on) must both give exactly expected.txt.
    # A PARITY file may name other editions to check the same crate in
    # (a copy of it in each, beside the target folder).
    for f in fixtures:
        if (f / "PARITY").exists():
            runs.append(("clippy", [f], target_dir, HERE, ()))
            runs.append(("clippy", [f], target_dir, HERE, ("--cfg", "instrumented")))
            for edition in (f / "PARITY").read_text().split():
                copy = edition_copy(f, edition, target_dir / "editions")
                runs.append(("clippy", [copy], target_dir / "editions" / edition, copy, ()))
                runs.append(("clippy", [copy], target_dir / "editions" / edition, copy,
                             ("--cfg", "instrumented")))
    for tool, group, target, cwd, extra in runs:
        found, proc = diagnostics(tool, group, target, cwd, extra)
        if extra:
            tool += " " + " ".join(extra)
        for f in group:
            expected = expected_of(f)
            name = f.name
            if f.parent.parent.name == "editions":
                name += f" (edition {f.parent.name})"
            problems = compare(f, expected, found[f.name])
            # A build that fails without an error diagnostic (the compiler
            # crashed, or overflowed its stack) is no pass.
            if (not any(e[0] == "error" for e in expected)
                    and f"could not compile `{package_name(f)}`" in proc.stderr):
                problems.append("  the build failed without an error diagnostic")
            # Nor is one whose dependencies did not build (the macro's
            # build script failing leaves no diagnostic of the fixture).
            if "failed to run custom build command" in proc.stderr:
                problems.append("  a dependency failed to build")
            if problems:
                failed += 1
                print(f"FAIL {name} ({tool})")
                print("\n".join(problems))
            else:
                passed += 1
                print(f"ok   {name} ({tool})")
        if proc.returncode != 0 and all(not found[f.name] for f in group):
            print(proc.stderr[-3000:])
    print(f"ui: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
