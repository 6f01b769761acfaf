#!/usr/bin/env bash
# The benchmark suite (`make bench`): prints every figure with the command
# that produced it; never fails on a figure. bench/README.md describes them.
#
#   BENCH_QUICK=1      fewer functions and runs (a quick look, not figures)
#   BENCH_N=2000       functions in the generated crate
#   BENCH_RUNS=5       compiler runs per variant (median) for expansion times
#   BENCH_CHECK_RUNS=3 whole `cargo check` runs per variant (median)
#   BENCH_JOBS=nproc   cargo jobs
#   BENCH_PARTS="gen core expand check build runtime filter otlp stack profile"   parts to run
#                      (also `shapes`, not run by default: what each code
#                      shape costs `cargo check`)
#   BENCH_OUT=bench/target   where everything is generated and built
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${BENCH_JOBS:-$(nproc 2>/dev/null || echo 2)}
BUILD_JOBS=$(( JOBS < 8 ? JOBS : 8 ))
OUT=${BENCH_OUT:-$ROOT/bench/target}
case $OUT in /*) ;; *) OUT=$ROOT/$OUT ;; esac
if [ "${BENCH_QUICK:-0}" = 1 ]; then
  N=${BENCH_N:-500}; RUNS=${BENCH_RUNS:-3}; CHECK_RUNS=${BENCH_CHECK_RUNS:-1}; BUILD_RUNS=1
  RT_ITERS=5000000; MIN_TIME=0.2
else
  N=${BENCH_N:-2000}; RUNS=${BENCH_RUNS:-5}; CHECK_RUNS=${BENCH_CHECK_RUNS:-3}; BUILD_RUNS=3
  RT_ITERS=20000000; MIN_TIME=1
fi
PARTS=${BENCH_PARTS:-gen core expand check build runtime filter otlp stack profile}
GEN=$OUT/gen
mkdir -p "$OUT"

has() { [[ " $PARTS " == *" $1 "* ]]; }
step() { printf '\n==== %s\n' "$*"; }
show() { printf '$ %s\n' "$*"; }
run() { show "$*"; "$@"; }

echo "machine: $(nproc) cores ($(uname -m)); $(rustc --version); $(c++ --version | head -1)"
echo "functions: $N; compiler runs per variant: $RUNS (expansion), $CHECK_RUNS (whole check); jobs: $JOBS"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"

# ---------------------------------------------------------------- generate
if has gen || [ ! -f "$GEN/core_input.txt" ]; then
  step "generated crate"
  run python3 bench/gen/gen.py --out "$GEN" --n "$N" || echo "generator failed"
fi

# ---------------------------------------------------------------- C++ core
CORE_BUILD=$OUT/core
build_core() {
  cmake -S kestrin-macros/core -B "$CORE_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKESTRIN_BENCH=ON -DKESTRIN_TESTS=OFF >/dev/null &&
    cmake --build "$CORE_BUILD" -j "$BUILD_JOBS" --target core_bench kestrin-expand >/dev/null
}
if has core; then
  step "C++ core alone: expansions/s, tokens/s, peak memory (Google Benchmark)"
  show "cmake -S kestrin-macros/core -B $CORE_BUILD -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIN_BENCH=ON -DKESTRIN_TESTS=OFF && cmake --build $CORE_BUILD --target core_bench"
  if build_core; then
    show "KESTRIN_BENCH_INPUT=$GEN/core_input.txt $CORE_BUILD/core_bench --benchmark_min_time=$MIN_TIME"
    KESTRIN_BENCH_INPUT=$GEN/core_input.txt "$CORE_BUILD/core_bench" \
      --benchmark_min_time="$MIN_TIME" 2>&1 | grep -v -e '^\*\*\*WARNING' -e '^CPU Caches' -e '^  L[123] '
  else
    echo "core_bench does not build (no figure)"
  fi
fi

# ---------------------------------------------------------------- expansion
# The `emitted` variant: the kestrin variant with each function replaced by
# its expansion, so that the cost of the runtime macros it calls shows apart.
make_emitted() {
  local src=$GEN/kestrin dst=$GEN/emitted f
  rm -rf "$dst" && mkdir -p "$dst/src" || return 1
  sed 's/name = "gen-kestrin"/name = "gen-emitted"/' "$src/Cargo.toml" >"$dst/Cargo.toml"
  cp "$src/src/lib.rs" "$dst/src/"
  for f in "$src"/src/m*.rs; do
    "$CORE_BUILD/kestrin-expand" "$f" >"$dst/src/$(basename "$f")" || { rm -rf "$dst"; return 1; }
  done
}
if has expand; then
  step "expansion time inside the compiler (expand_crate of -Z time-passes)"
  show "$CORE_BUILD/kestrin-expand $GEN/kestrin/src/mNN.rs > $GEN/emitted/src/mNN.rs   # variant 'emitted'"
  build_core && make_emitted ||
    echo "  (no 'emitted' variant: kestrin-expand failed)"
  run python3 bench/expand_time.py --gen "$GEN" --n "$N" --runs "$RUNS" --jobs "$JOBS" ||
    echo "expansion timing failed (no figure)"
fi

# ---------------------------------------------------------------- whole check
if has check; then
  step "whole cargo check of the generated crate: plain, ours, syn reference; split by compiler pass"
  build_core && make_emitted ||
    echo "  (no 'emitted' variant in the pass split: kestrin-expand failed)"
  run python3 bench/check_time.py --gen "$GEN" --n "$N" --runs "$CHECK_RUNS" --jobs "$JOBS" ||
    echo "whole-check timing failed (no figure)"
fi

# ---------------------------------------------------------------- code shapes
if has shapes; then
  step "cargo check of one function in each shape of instrumented code, N copies"
  SHAPES=$OUT/shapes
  run python3 bench/shapes/gen.py --out "$SHAPES" --n "$N" --kestrin "$ROOT/kestrin" &&
    run python3 bench/shapes/check.py --dir "$SHAPES" --n "$N" --runs "$CHECK_RUNS" --jobs "$JOBS" ||
    echo "shape timing failed (no figure)"
fi

# ---------------------------------------------------------------- clean builds
if has build; then
  step "clean build, debug profile, empty target folder (interleaved)"
  run python3 bench/clean_build.py --root "$ROOT" --synref "$ROOT/bench/synref" \
    --jobs "1,2,$JOBS,$(nproc 2>/dev/null || echo 2)" --runs "$BUILD_RUNS" --out "$OUT" ||
    echo "clean-build timing failed (no figure)"
fi

# ---------------------------------------------------------------- run time
if has runtime; then
  step "emitted code at run time (release build)"
  show "(cd bench/runtime && cargo run --offline --release -q -- $RT_ITERS)"
  if ! (cd bench/runtime && cargo run --offline --release -q -- "$RT_ITERS"); then
    echo "the instrumented function does not build; the hand-written wrapper alone:"
    show "(cd bench/runtime && cargo run --offline --release -q --no-default-features -- $RT_ITERS)"
    (cd bench/runtime && cargo run --offline --release -q --no-default-features -- "$RT_ITERS") ||
      echo "runtime bench failed (no figure)"
  fi
fi

# ---------------------------------------------------------------- filter
if has filter; then
  step "KESTRIN_LOG filters: parse time and one enabled() question, by number of entries"
  show "(cd bench/filter && cargo run --offline --release -q -- 10000000)"
  (cd bench/filter && cargo run --offline --release -q -- 10000000) || echo "filter bench failed (no figure)"
fi

# ---------------------------------------------------------------- otlp
if has otlp; then
  step "OTLP layer: cost per enabled span on the calling thread (release build)"
  OTLP_SPANS=$(( RT_ITERS / 40 ))
  show "(cd bench/otlp && cargo run --offline --release -q -- $OTLP_SPANS)"
  (cd bench/otlp && cargo run --offline --release -q -- "$OTLP_SPANS") ||
    echo "otlp bench failed (no figure)"
fi

# ---------------------------------------------------------------- stack
# Each probe is a child process, so a stack overflow ends only the probe.
if has stack; then
  step "stack: deepest recursion that fits a 1 MiB thread stack, plain and instrumented"
  for profile in debug release; do
    flag=; [ $profile = release ] && flag=--release
    show "(cd bench/stack && cargo run --offline -q -j $JOBS $flag -- 1024)"
    (cd bench/stack && cargo run --offline -q -j "$JOBS" $flag -- 1024) ||
      echo "  $profile: the stack probe does not build or run (no figure)"
  done
fi

# ---------------------------------------------------------------- profile
if has profile; then
  step "where the core spends its instructions (callgrind, one expansion of every function)"
  if ! command -v valgrind >/dev/null; then
    echo "valgrind not installed (no profile)"
  elif [ -x "$CORE_BUILD/core_bench" ] || build_core; then
    CG=$OUT/callgrind.out
    show "KESTRIN_BENCH_INPUT=$GEN/core_input.txt valgrind --tool=callgrind --callgrind-out-file=$CG --toggle-collect='kestrin::instrument(*' $CORE_BUILD/core_bench --once"
    KESTRIN_BENCH_INPUT=$GEN/core_input.txt valgrind --tool=callgrind --callgrind-out-file="$CG" \
      --toggle-collect='kestrin::instrument(*' "$CORE_BUILD/core_bench" --once 2>&1 |
      grep -e '^expanded' -e 'Collected'
    python3 bench/profile_summary.py "$CG" "$N"
  else
    echo "core_bench does not build (no profile)"
  fi
fi
exit 0
