#!/bin/sh
# Parses every .rs file of some real crates with `kestrin-expand
# --parse-only` and fails on any file that does not parse and print back.
#
#   parse_registry.sh [KESTRIN_EXPAND]
#
# The tool defaults to $KESTRIN_EXPAND, then to kestrin-expand on PATH.
set -u

REGISTRY=${REGISTRY:-/usr/share/cargo/registry}
CRATES="regex-syntax serde_json syn futures-util nom"
HERE=$(cd "$(dirname "$0")" && pwd)
TOOL=${1:-${KESTRIN_EXPAND:-kestrin-expand}}
EXCLUDED="$HERE/excluded.txt"

if ! command -v "$TOOL" >/dev/null 2>&1 && [ ! -x "$TOOL" ]; then
  echo "parse_registry: no tool at $TOOL" >&2
  exit 2
fi

# Is the registry-relative path $1 on the exclusion list?
is_excluded() {
  while IFS= read -r line; do
    pattern=${line%%#*}
    pattern=$(echo "$pattern" | tr -d '[:space:]')
    [ -z "$pattern" ] && continue
    case "$1" in
      $pattern) return 0 ;;
    esac
  done <"$EXCLUDED"
  return 1
}

list=$(mktemp)
out=$(mktemp)
trap 'rm -f "$list" "$out"' EXIT

excluded=0
for crate in $CRATES; do
  dirs=$(ls -d "$REGISTRY/$crate"-[0-9]* 2>/dev/null)
  if [ -z "$dirs" ]; then
    echo "parse_registry: crate $crate is not installed under $REGISTRY" >&2
    exit 2
  fi
  for dir in $dirs; do
    for file in $(find "$dir" -name '*.rs' | sort); do
      rel=${file#"$REGISTRY"/}
      if is_excluded "$rel"; then
        excluded=$((excluded + 1))
      else
        echo "$file" >>"$list"
      fi
    done
  done
done

# One tool run per batch of files.
xargs "$TOOL" --parse-only <"$list" >"$out"

files=$(wc -l <"$list")
ok=$(grep -c '^ok ' "$out")
failures=$((files - ok))
# Function items, when the tool reports them on its `ok` lines
# (`ok FILE fn_items=N`).
fn_items=$(grep -o 'fn_items=[0-9]*' "$out" | cut -d= -f2 |
           awk '{ s += $1 } END { print s + 0 }')

grep -v '^ok ' "$out"
echo "files: $files (excluded: $excluded)"
echo "fn items: $fn_items"
echo "failures: $failures"
[ "$failures" -eq 0 ]
