#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for the
# given number of seconds (default 60). Corpora live in build/fuzz/corpus
# and are seeded from the test fixtures and from real Rust sources.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-60}
shift || true
BUILD=${BUILD:-$PWD/build}/fuzz
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_lexer fuzz_parser fuzz_expand)

CC=clang CXX=clang++ cmake -S kestrin-macros/core -B "$BUILD" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIN_FUZZ=ON -DKESTRIN_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target "${targets[@]}"

seed() {  # seed DIR: Rust sources from the fixtures and real crates
  local dir=$1
  mkdir -p "$dir"
  [ -n "$(ls -A "$dir" 2>/dev/null)" ] && return 0
  local n=0
  while IFS= read -r f; do
    [ "$(stat -c %s "$f")" -lt 20000 ] || continue
    cp "$f" "$dir/seed_$n.rs"; n=$((n + 1))
    [ $n -ge 300 ] && break
  done < <(find tests kestrin-macros/core/tests /usr/share/cargo/registry/syn-* \
             /usr/share/cargo/registry/nom-* -name '*.rs' 2>/dev/null | sort)
}

status=0
for t in "${targets[@]}"; do
  corpus="$BUILD/corpus/$t"
  seed "$corpus"
  echo "== $t for ${SECONDS_EACH}s"
  # Every crash is kept in build/fuzz/artifacts for a regression test.
  mkdir -p "$BUILD/artifacts"
  if ! ASAN_OPTIONS=detect_leaks=1 "$BUILD/$t" -max_total_time="$SECONDS_EACH" \
      -rss_limit_mb=2048 -timeout=10 -max_len=65536 -print_final_stats=1 \
      -artifact_prefix="$BUILD/artifacts/$t-" "$corpus" 2>"$BUILD/$t.log"; then
    status=1
    tail -40 "$BUILD/$t.log"
  fi
  grep -E 'stat::number_of_executed_units|stat::average_exec_per_sec|cov:' "$BUILD/$t.log" | tail -3 || true
done
exit $status
