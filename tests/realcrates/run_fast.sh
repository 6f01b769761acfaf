#!/usr/bin/env bash
# Instruments the two fastest real crates (hex, unicode-segmentation) in both
# modes, builds and tests them next to plain copies, and fails when an
# instrumented copy builds differently or passes a different set of tests.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
failed=0
passed=0

if python3 "$here/test_rsscan.py" -q; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
fi

for crate in hex unicode-segmentation; do
    if python3 "$here/instrument_crate.py" --mode both "$crate" "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
    fi
done

# The same two crates built as edition-2024 code (both copies), where the
# wrapping must keep that edition's scopes.
if python3 "$here/instrument_crate.py" --mode debug --edition 2024 \
    --work "$here/../../target/realcrates-2024" hex unicode-segmentation "$@"; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
fi

echo "realcrates: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
