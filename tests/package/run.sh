#!/usr/bin/env bash
# The published crates as a user gets them: packages kestrin-macros and
# kestrin offline, checks what they ship, unpacks them, and builds and runs a
# first program in a fresh crate that uses the unpacked copies (the core
# compiled through a compiler command with arguments in `HOST_CXX`).
#   tests/package/run.sh        (JOBS: build jobs, default 4)
set -euo pipefail
cd "$(dirname "$0")/../.."
JOBS=${JOBS:-4}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "package: $*" >&2; exit 1; }
version_of() { sed -n 's/^version = "\(.*\)"$/\1/p' "$1/Cargo.toml" | head -1; }
MACROS_VERSION=$(version_of kestrin-macros)
KESTRIN_VERSION=$(version_of kestrin)
MACROS=kestrin-macros-$MACROS_VERSION
KESTRIN=kestrin-$KESTRIN_VERSION

# The workspace declares kestrin's optional `log` dependency, taken from
# Debian's sources; the first program below needs no such flags. With the
# registry replaced by a directory, cargo packages for `--registry
# crates-io` only, and finds kestrin-macros (which kestrin's packaged
# manifest names by version) through a patch to the copy here.
. scripts/debian-source.sh
cargo package --offline --allow-dirty --no-verify -q -p kestrin-macros -p kestrin \
  --target-dir "$WORK/target" "${DEBIAN_SOURCE[@]}" --registry crates-io \
  --config "patch.crates-io.kestrin-macros.path=\"$PWD/kestrin-macros\""

# What kestrin-macros ships: what its build compiles, nothing of the core's
# tools, tests, benchmarks or fuzz targets, none of the sources that build.rs
# leaves out, and the license.
cargo package --list --offline --allow-dirty -q -p kestrin-macros "${DEBIAN_SOURCE[@]}" >"$WORK/macros.list"
if grep -nE '^core/(tools|fuzz|tests|bench)/|^core/CMakeLists\.txt$' "$WORK/macros.list"; then
  fail "kestrin-macros ships tool-only files (above)"
fi
# The `TOOL_ONLY` table of build.rs, and the headers beside those sources.
tool_only=$(sed -n '/^const TOOL_ONLY/,/^];/s/^ *"\(.*\)\.cpp",$/\1/p' kestrin-macros/build.rs)
[ -n "$tool_only" ] || fail "no TOOL_ONLY table found in kestrin-macros/build.rs"
for stem in $tool_only; do
  for ext in cpp h; do
    if grep -qx "core/src/$stem.$ext" "$WORK/macros.list"; then
      fail "kestrin-macros ships core/src/$stem.$ext, which its build leaves out"
    fi
  done
done
for crate in "$MACROS" "$KESTRIN"; do
  mkdir -p "$WORK/unpacked"
  tar -xzf "$WORK/target/package/$crate.crate" -C "$WORK/unpacked"
  dir=$WORK/unpacked/$crate
  grep -q '^MIT License' "$dir/LICENSE" 2>/dev/null || fail "$crate carries no MIT LICENSE file"
  [ -s "$dir/README.md" ] || fail "$crate carries no README.md"
  for field in description license repository documentation readme keywords categories; do
    grep -q "^$field = " "$dir/Cargo.toml" || fail "$crate has no \`$field\` in its manifest"
  done
done
if grep -q '^\[features\]' "$WORK/unpacked/$MACROS/Cargo.toml"; then
  fail "kestrin-macros publishes features (test hooks are not part of its interface)"
fi

# A first program, in a crate of its own: kestrin by path, its dependency on
# kestrin-macros patched to the unpacked copy.
mkdir -p "$WORK/first/src"
cat >"$WORK/first/Cargo.toml" <<TOML
[package]
name = "first"
version = "0.1.0"
edition = "2021"
publish = false

[workspace]

[dependencies]
kestrin = { path = "../unpacked/$KESTRIN" }

[patch.crates-io]
kestrin-macros = { path = "../unpacked/$MACROS" }
TOML
cat >"$WORK/first/src/main.rs" <<'RUST'
use kestrin::instrument;

#[instrument(ret)]
fn add(a: u32, b: u32) -> u32 {
    a + b
}

fn main() {
    kestrin::fmt::init();
    println!("sum={}", add(2, 3));
}
RUST
host=$(rustc -vV | sed -n 's/^host: //p')
unset_host_cxx=(-u "CXX_$host" -u "CXX_${host//-/_}" -u HOST_CXX)
# No compiler: one line that says what is missing, no panic.
if (cd "$WORK/first" && env "${unset_host_cxx[@]}" CARGO_TARGET_DIR="$WORK/first-target" \
  CXX=no-such-compiler cargo build --offline -q -j "$JOBS" 2>"$WORK/stderr"); then
  fail "the build succeeded without a C++ compiler"
fi
grep -qF "error: kestrin-macros needs a C++17 compiler for the host \`$host\`: \`CXX\` names \`no-such-compiler\`, which was not found" \
  "$WORK/stderr" && ! grep -q panicked "$WORK/stderr" ||
  { cat "$WORK/stderr" >&2; fail "no clear message for a missing C++ compiler"; }

# The core is compiled through a command with arguments given in
# `HOST_CXX`, which wins over a `CXX` that names no compiler.
mkdir -p "$WORK/bin"
printf '#!/bin/sh\necho "$*" >>"%s"\nexec "$@"\n' "$WORK/compiles.log" >"$WORK/bin/log-cxx"
chmod +x "$WORK/bin/log-cxx"
(cd "$WORK/first" && env "${unset_host_cxx[@]}" CARGO_TARGET_DIR="$WORK/first-target" \
  KESTRIN_LOG=info KESTRIN_SPAN_EVENTS=close CXX=no-such-compiler HOST_CXX="$WORK/bin/log-cxx ${CXX:-c++}" \
  cargo run --offline -q -j "$JOBS" >"$WORK/stdout" 2>"$WORK/stderr") ||
  { cat "$WORK/stderr" >&2; fail "the first program did not build or run"; }
grep -q -- '-std=c++17 .*kestrin_unit_0\.cpp' "$WORK/compiles.log" ||
  fail "the core was not compiled through \`HOST_CXX\`"
grep -qx 'sum=5' "$WORK/stdout" || fail "unexpected output: $(cat "$WORK/stdout")"
# Each line: a UTC timestamp, the level, the span chain, the target, the message.
stamp='[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z +'
for line in 'INFO add\{a=2 b=3\}: first: return=5' \
  'INFO add\{a=2 b=3\}: first: close time\.busy=[^ ]+ time\.idle=[^ ]+'; do
  grep -qxE "$stamp$line" "$WORK/stderr" || { cat "$WORK/stderr" >&2; fail "missing span line: $line"; }
done
tree=$(cd "$WORK/first" && cargo tree --offline -q)
for want in "kestrin v$KESTRIN_VERSION ($WORK/unpacked/$KESTRIN)" \
  "kestrin-macros v$MACROS_VERSION (proc-macro) ($WORK/unpacked/$MACROS)"; do
  grep -qF "$want" <<<"$tree" || fail "the first program does not use the unpacked crates: $tree"
done
echo "package: both crates packaged, unpacked, built and run from a fresh crate"
