#!/usr/bin/env bash
# Checks that kestrin's C++ lexer produces exactly the tokens the compiler
# hands a proc macro (kind, text, spacing, delimiters, line:column), for a
# sample of real Rust sources.
#
# Each source file is wrapped as `::lexcheck::dump! { "out"\n<file>\n}` in a
# generated crate; the `lexcheck` proc macro writes what it receives, and
# `kestrin-lex` writes the same form for the bare file. Files must match
# byte for byte.
#
# Usage: run.sh [FILE_OR_DIR...]   (default: a few Debian crate sources)
# Env:   LEXCHECK_MAX  maximum number of files (default 400)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
core="$here/../../kestrin-macros/core"
work="$here/target/lexcheck-work"
max="${LEXCHECK_MAX:-400}"
registry=/usr/share/cargo/registry

if [ $# -eq 0 ]; then
  set --
  for crate in regex-syntax serde_json syn serde nom proc-macro2 quote regex \
               memchr aho-corasick hashbrown indexmap; do
    for dir in "$registry"/"$crate"-[0-9]*; do
      [ -d "$dir" ] && set -- "$@" "$dir"
    done
  done
  if [ $# -eq 0 ]; then
    echo "lexcheck: no crate sources under $registry" >&2
    exit 1
  fi
fi

rm -rf "$work"
mkdir -p "$work/consumer/src" "$work/out"

# The lexer and its tool, built on their own: they depend on nothing else.
g++ -std=c++17 -O2 -I "$core/src" "$core/tools/kestrin-lex.cpp" \
    "$core"/src/tokens/*.cpp -o "$work/kestrin-lex"

# Sources, minus the ones that cannot sit inside a macro call: a shebang
# line or a byte order mark is only skipped at the start of a file.
files=()
while IFS= read -r f; do
  start="$(head -c 3 "$f" | od -An -tx1 | tr -d ' \n')"
  case "$start" in
    efbbbf) continue ;;
    2321*) [ "$start" = 23215b ] || continue ;;
  esac
  files+=("$f")
  [ "${#files[@]}" -ge "$max" ] && break
done < <(find "$@" -name '*.rs' -type f -not -path '*/tracing*' | sort)

cat > "$work/consumer/Cargo.toml" <<TOML
[package]
name = "lexcheck-consumer"
version = "0.0.0"
edition = "2021"
publish = false

[dependencies]
lexcheck = { path = "$here" }

[workspace]
TOML

lib="$work/consumer/src/lib.rs"
: > "$lib"
for i in "${!files[@]}"; do
  echo "mod f$i;" >> "$lib"
  {
    printf '::lexcheck::dump! { "%s"\n' "$work/out/f$i.txt"
    cat "${files[$i]}"
    printf '\n}\n'
  } > "$work/consumer/src/f$i.rs"
done

CARGO_TARGET_DIR="$here/target" cargo build --offline --quiet \
    --manifest-path "$work/consumer/Cargo.toml"

mismatches=0
for i in "${!files[@]}"; do
  mine="$work/out/f$i.kestrin.txt"
  if ! "$work/kestrin-lex" "${files[$i]}" "$mine"; then
    mismatches=$((mismatches + 1))
    continue
  fi
  if ! cmp -s "$mine" "$work/out/f$i.txt"; then
    mismatches=$((mismatches + 1))
    echo "lexcheck: mismatch in ${files[$i]}:" >&2
    diff "$mine" "$work/out/f$i.txt" | head -n 6 >&2 || true
  fi
done

echo "lexcheck: ${#files[@]} files, $mismatches mismatches"
[ "$mismatches" -eq 0 ]
