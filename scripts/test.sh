#!/usr/bin/env bash
# Runs every test, or the named groups: core sanitize rust ui package
# lexcheck realcode realcrates fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
BUILD=${BUILD:-$ROOT/build}
groups=("$@")
[ ${#groups[@]} -eq 0 ] && groups=(core sanitize rust ui package lexcheck realcode realcrates fuzz)

step() { printf '\n==== %s\n' "$*"; }
# The workspace declares kestrin's optional `log` dependency: cargo commands
# on it take that crate from Debian's sources.
. scripts/debian-source.sh

for g in "${groups[@]}"; do
  case $g in
    core)
      step "C++ core: build and CTest"
      cmake -S kestrin-macros/core -B "$BUILD/core" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
      cmake --build "$BUILD/core" -j "$JOBS"
      ctest --test-dir "$BUILD/core" -j "$JOBS" --output-on-failure
      ;;
    sanitize)
      step "C++ core: AddressSanitizer + UndefinedBehaviorSanitizer"
      cmake -S kestrin-macros/core -B "$BUILD/sanitize" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DKESTRIN_SANITIZE=ON >/dev/null
      cmake --build "$BUILD/sanitize" -j "$JOBS"
      step "internal names that would clash in the build script's unity units"
      find "$BUILD/sanitize/CMakeFiles/kestrin_core.dir" -name '*.o' -print0 |
        xargs -0 python3 scripts/check_unity_names.py
      ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir "$BUILD/sanitize" -j "$JOBS" --output-on-failure
      ;;
    rust)
      if [ -z "${KESTRIN_OTLP_PROTOS:-}" ]; then
        if KESTRIN_OTLP_PROTOS=$(bash scripts/otlp-protos.sh 2>/dev/null); then
          export KESTRIN_OTLP_PROTOS
        else
          unset KESTRIN_OTLP_PROTOS
          echo "note: the OTLP protocol's definitions could not be fetched (npm);" \
            "the OTLP tests decode with kestrin-otlp/tests/decoder/otlp_trace.proto"
        fi
      fi
      step "cargo test (workspace, offline)"
      cargo test --offline --workspace "${DEBIAN_SOURCE[@]}"
      step "cargo test of the runtime with the log bridge (feature log)"
      cargo test --offline -p kestrin --features log "${DEBIAN_SOURCE[@]}"
      step "async methods rewritten by async-trait"
      bash tests/async_trait/run.sh
      ;;
    ui)
      step "compile-time diagnostics"
      python3 tests/ui/run.py
      ;;
    package)
      step "the published crates, unpacked and used from a fresh crate"
      JOBS=$JOBS bash tests/package/run.sh
      ;;
    lexcheck)
      step "lexer against the compiler's own tokens"
      bash tests/lexcheck/run.sh
      ;;
    realcode)
      step "parser on real crates"
      bash kestrin-macros/core/tests/realcode/parse_registry.sh "$BUILD/core/kestrin-expand"
      ;;
    realcrates)
      step "real crates, fully instrumented, against their own tests"
      bash tests/realcrates/run_fast.sh
      ;;
    fuzz)
      step "fuzz targets, short smoke run"
      bash scripts/fuzz.sh "${FUZZ_SMOKE_SECONDS:-20}"
      ;;
    *)
      echo "unknown test group: $g" >&2
      exit 2
      ;;
  esac
done
step "all test groups passed: ${groups[*]}"
