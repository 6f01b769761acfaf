#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan + LeakSanitizer) and runs
# them, all at once, for the given number of seconds each (default 60).
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# Targets: fuzz_lexer fuzz_parser fuzz_expand (default: all three).
# Before fuzzing, every input kept in kestrin-macros/core/fuzz/regressions/
# TARGET/ is replayed. Corpora live in $BUILD/fuzz/corpus/TARGET, seeded on
# first use from the test fixtures and real Rust sources; a crash is kept
# in $BUILD/fuzz/artifacts and fails the run. One summary line a target:
# executions, executions per second, coverage (cov) and features (ft).
# Environment: BUILD (default ./build), JOBS (build jobs), FUZZ_SEQUENTIAL=1
# to run the targets one after the other.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
SECONDS_EACH=${1:-60}
shift || true
BUILD=${BUILD:-$ROOT/build}/fuzz
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
FUZZ=$ROOT/kestrin-macros/core/fuzz
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_lexer fuzz_parser fuzz_expand)

CC=clang CXX=clang++ cmake -S kestrin-macros/core -B "$BUILD" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIN_FUZZ=ON -DKESTRIN_TESTS=OFF >/dev/null
mkdir -p "$BUILD/logs"
if ! cmake --build "$BUILD" -j "$JOBS" --target "${targets[@]}" >"$BUILD/logs/build.log" 2>&1; then
  tail -40 "$BUILD/logs/build.log"
  exit 1
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
mkdir -p "$BUILD/artifacts"

max_len() {
  case $1 in fuzz_expand) echo 16384 ;; *) echo 65536 ;; esac
}
dict() {
  case $1 in fuzz_expand) echo "$FUZZ/fuzz_expand.dict" ;; *) echo "$FUZZ/rust.dict" ;; esac
}

# Replays the kept inputs of a target: each must run clean.
replay() {
  local t=$1 dir=$FUZZ/regressions/$1
  [ -d "$dir" ] && [ -n "$(ls -A "$dir")" ] || return 0
  if ! "$BUILD/$t" -runs=1 "$dir"/* >"$BUILD/logs/$t.replay.log" 2>&1; then
    echo "== $t: a kept regression input fails again"
    tail -40 "$BUILD/logs/$t.replay.log"
    return 1
  fi
}

run() {
  local t=$1 corpus=$BUILD/corpus/$1
  if [ ! -d "$corpus" ] || [ -z "$(ls -A "$corpus")" ]; then
    python3 "$FUZZ/make_seeds.py" "$t" "$corpus" "$ROOT" >/dev/null
  fi
  "$BUILD/$t" "$corpus" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 \
    -timeout=10 -max_len="$(max_len "$t")" -dict="$(dict "$t")" \
    -print_final_stats=1 -artifact_prefix="$BUILD/artifacts/$t-" \
    >"$BUILD/logs/$t.log" 2>&1
}

summary() {
  local t=$1 log=$BUILD/logs/$1.log
  local execs rate cov
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[0-9a-zA-Z]+' "$log" | tail -1)
  printf '%-12s %s execs, %s/s, %s\n' "$t" "${execs:-?}" "${rate:-?}" "${cov:-?}"
}

status=0
for t in "${targets[@]}"; do replay "$t" || status=1; done
[ $status -eq 0 ] || exit 1

echo "== fuzzing ${targets[*]} for ${SECONDS_EACH}s each"
declare -A pids
for t in "${targets[@]}"; do
  if [ "${FUZZ_SEQUENTIAL:-0}" = 1 ]; then
    run "$t" || true
    pids[$t]=
  else
    run "$t" & pids[$t]=$!
  fi
done
for t in "${targets[@]}"; do
  rc=0
  if [ -n "${pids[$t]}" ]; then wait "${pids[$t]}" || rc=$?; fi
  if grep -qE '^==[0-9]+==ERROR|^SUMMARY: |invariant violated|deadly signal|Test unit written' \
       "$BUILD/logs/$t.log" || [ $rc -ne 0 ]; then
    status=1
    echo "== $t FAILED (log: $BUILD/logs/$t.log)"
    grep -E 'Test unit written|invariant violated' "$BUILD/logs/$t.log" || true
    tail -30 "$BUILD/logs/$t.log"
  fi
  summary "$t"
done
exit $status
