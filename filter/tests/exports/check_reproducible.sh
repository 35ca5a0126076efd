#!/usr/bin/env bash
# Builds the filter twice from the same sources, in two build folders of
# different paths, with the same SOURCE_DATE_EPOCH, and checks that the two
# libpagesfilter.so are byte for byte the same and carry that moment as their
# build date and time.
#   check_reproducible.sh SOURCE_DIR BUILD_TYPE C_COMPILER CXX_COMPILER [SANITIZE]
set -euo pipefail
src=$1 type=$2 cc=$3 cxx=$4 sanitize=${5:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export SOURCE_DATE_EPOCH=1721029067  # Jul 15 2024 07:37:47 UTC
jobs=$(( $(nproc) > 1 ? $(nproc) / 2 : 1 ))
build() {
  mkdir -p "$(dirname "$1")"
  cmake -S "$src" -B "$1" -DCMAKE_BUILD_TYPE="$type" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_CXX_COMPILER="$cxx" -DPAGES_SANITIZE="$sanitize" \
    -DPAGES_BUILD_TESTS=OFF -DPAGES_BUILD_BENCHMARKS=OFF >"$1.log" 2>&1 &&
  cmake --build "$1" --target pagesfilter -j "$jobs" >>"$1.log" 2>&1 ||
    { cat "$1.log"; return 1; }
}
build "$work/a" & first=$!
build "$work/second/build-folder" & second=$!
status=0
wait $first || status=1
wait $second || status=1
[ $status -eq 0 ] || { echo "FAIL: a build failed"; exit 1; }

a=$work/a/filter/libpagesfilter.so
b=$work/second/build-folder/filter/libpagesfilter.so
fail=0
if cmp "$a" "$b"; then
  echo "ok: the two builds are identical ($(stat -c %s "$a") bytes)"
else
  echo "FAIL: the two builds differ"
  fail=1
fi
for text in "Jul 15 2024" "07:37:47"; do
  if grep -qaF "$text" "$a"; then
    echo "ok: the filter carries \"$text\""
  else
    echo "FAIL: the filter does not carry \"$text\""
    fail=1
  fi
done
exit $fail
