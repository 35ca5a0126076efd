#!/usr/bin/env bash
# Time and peak memory of a --files-from list whose one line is 4, 8, 16 or
# 64 MiB long (no path can be: each gives one message).
#
#   bench/files_from_long_lines.sh [PAGESFILTER]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$root/build/release/cli/pagesfilter}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for mib in 4 8 16 64; do
  head -c $((mib << 20)) /dev/zero | tr '\0' a > "$work/list"
  echo >> "$work/list"
  /usr/bin/time -f "line of $mib MiB: %e s, %M KiB peak" \
    "$tool" --files-from "$work/list" 2>&1 >/dev/null | grep '^line of' || true
done
