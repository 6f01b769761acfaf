#!/bin/sh
# kestrin-expand refuses what it cannot read: a message naming the path and
# a non-zero exit; an empty file is a file with nothing to expand.
#   tool_test.sh PATH/TO/kestrin-expand
set -u
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0
expect() {  # expect WANT_RC STDERR_PATTERN ARGS...
  want=$1 pattern=$2
  shift 2
  "$tool" "$@" >"$dir/out" 2>"$dir/err"
  rc=$?
  if [ "$rc" != "$want" ] || ! grep -q -- "$pattern" "$dir/err" "$dir/out"; then
    echo "FAIL: kestrin-expand $* gave exit $rc (want $want), output:"
    cat "$dir/out" "$dir/err"
    fail=1
  fi
}
: >"$dir/empty.rs"
expect 1 "cannot read \`$dir\`: is a directory" "$dir"
expect 1 "cannot read \`$dir/missing.rs\`: no such file" "$dir/missing.rs"
expect 1 "$dir: cannot read: is a directory" --parse-only "$dir/empty.rs" "$dir"
expect 0 "ok $dir/empty.rs" --parse-only "$dir/empty.rs"
"$tool" "$dir/empty.rs" >"$dir/out" 2>&1 || { echo "FAIL: an empty file is refused"; fail=1; }
exit $fail
