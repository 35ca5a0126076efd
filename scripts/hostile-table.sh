#!/usr/bin/env bash
# Prints the hostile-input table: each crafted input through pagesfilter,
# with its exit status, message, whether the text before the damage came
# out, wall time and peak memory (GNU time). The inputs are made in a
# temporary folder by the hostile-input test binary.
#   scripts/hostile-table.sh [BUILD_DIR]   (default build/dev)
# The test (ctest: HostileInputs.*) checks the same rows against their
# expected outcomes; this script only measures them.
set -euo pipefail
build=$(cd "${1:-build/dev}" && pwd)
tool="$build/cli/pagesfilter"
filter="$build/filter/libpagesfilter.so"
maker="$build/tests/hostile/hostile_input_tests"
for f in "$tool" "$filter" "$maker" /usr/bin/time; do
  [ -e "$f" ] || { echo "hostile-table: $f is missing (build first; Debian package time)" >&2; exit 2; }
done
dir=$(mktemp -d /tmp/pages-hostile-table-XXXXXX)
trap 'rm -rf "$dir"' EXIT

measure() {  # label expected command...
  local label=$1 expected=$2
  shift 2
  local rc=0
  /usr/bin/time -v -o "$dir/time" timeout 300 "$@" >"$dir/out" 2>"$dir/err" || rc=$?
  local wall rss message before
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$dir/time")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$dir/time")
  message=$({ grep -v '^Command' "$dir/err" || true; } | head -1 | sed "s|$dir/||" | cut -c1-140)
  before=no
  if head -c 18 "$dir/out" | grep -q 'Before the damage.'; then before=yes; fi
  printf '| %-16s | %4s | %4s | %6s | %8s | %6s | %s |\n' "$label" "$rc" "$expected" "$before" \
    "$wall" "$((rss / 1024))" "${message:-}"
}

printf '| %-16s | %4s | %4s | %6s | %8s | %6s | %s |\n' row exit want before wall peakMiB message
printf '|%s|\n' "------------------|------|------|--------|----------|--------|--------"
# A row may set limits in the child: its address space and its stack (MiB).
limited() {  # as_mib stack_mib command...
  local as=$1 stack=$2
  shift 2
  if [ "$as" = 0 ] && [ "$stack" = 0 ]; then exec "$@"; fi
  [ "$stack" = 0 ] || ulimit -s $((stack * 1024))
  [ "$as" = 0 ] || ulimit -v $((as * 1024))
  exec "$@"
}
export -f limited
while IFS=$'\t' read -r name what want limits path args; do
  path=${path//\\n/$'\n'}
  # shellcheck disable=SC2086
  measure "$name" "$want" bash -c 'limited "$@"' _ $limits "$tool" --library "$filter" $args "$path"
done < <("$maker" --make-rows "$dir")
measure "position-blocks" 0 "$maker" --gtest_filter='HostilePositionBlocks.*' --gtest_brief=1
