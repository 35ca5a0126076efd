#!/usr/bin/env bash
# Installs the build tree into a fresh prefix, moves the prefix, and builds
# print_paragraphs.c against the moved tree twice, as a user would: with
# `pkg-config --cflags --libs pagesfilter-host` and nothing else, and with the
# CMake package. Each program runs without LD_LIBRARY_PATH on the sample and
# on corpus documents and must print the text of the paragraphs of the
# tool's --json (both read in reading order), one per
# line; the pkg-config paths must be free of "//".
#   check_example.sh BUILD_DIR C_COMPILER TOOL SAMPLE CORPUS [EXTRA_CFLAGS]
set -euo pipefail
build=$1 cc=$2 tool=$3 sample=$4 corpus=$5 extra=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/installed" >"$work/install.log" ||
  { cat "$work/install.log"; echo "FAIL: cmake --install"; exit 1; }
mv "$work/installed" "$work/moved"
prefix=$work/moved
fail=0

docs=("$sample" "$corpus/pages09/testPages.pages" "$corpus/pages09/pages4-package.pages"
      "$corpus/real/eddieh-Circle__Survey.pages")
# What the program must print: each paragraph's runs joined, one per line.
"$tool" --json "${docs[@]}" | python3 -c '
import json, sys
for line in sys.stdin:
    for p in json.loads(line)["paragraphs"]:
        sys.stdout.write("".join(r["text"] for r in p["runs"]) + "\n")
' >"$work/expected"
[ -s "$work/expected" ] || { echo "FAIL: the tool gave no paragraphs"; exit 1; }

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
for pc in pagesfilter-host pagesfilter; do
  flags=$(pkg-config --cflags --libs "$pc")
  if grep -q '//' <<<"$flags"; then
    echo "FAIL: pkg-config $pc gives paths with //: $flags"; fail=1
  fi
done
# shellcheck disable=SC2046,SC2086
"$cc" -std=c11 -Wall -Wextra -Werror $extra -o "$work/by_pkg_config" \
  "$here/print_paragraphs.c" $(pkg-config --cflags --libs pagesfilter-host)

cmake -S "$here/cmake" -B "$work/cmake_build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror $extra" \
  -DCMAKE_EXE_LINKER_FLAGS="$extra" >"$work/cmake.log" || { cat "$work/cmake.log"; exit 1; }
cmake --build "$work/cmake_build" >"$work/build.log" || { cat "$work/build.log"; exit 1; }

mkdir "$work/elsewhere"
for program in "$work/by_pkg_config" "$work/cmake_build/print_paragraphs"; do
  rm -f "$work"/ld.*
  if ! (cd "$work/elsewhere" && env -u LD_LIBRARY_PATH LD_DEBUG=libs \
          LD_DEBUG_OUTPUT="$work/ld" "$program" "${docs[@]}" >"$work/got"); then
    echo "FAIL: $program failed (status $?)"; fail=1; continue
  fi
  if ! cmp -s "$work/expected" "$work/got"; then
    echo "FAIL: $program printed other paragraphs than the tool's --json:"
    diff "$work/expected" "$work/got" | head -20; fail=1
  fi
  # The loader's log names each library as it was found (the run path
  # from pkg-config keeps its "lib/pkgconfig/../.."); compared as real paths.
  sed -n 's/.*calling init: //p' "$work"/ld.* | xargs -r realpath -s -m >"$work/loaded"
  for lib in libpagesfilter-host.so.1 libpagesfilter.so libquorvane.so; do
    grep -qxF "$prefix/lib/$lib" "$work/loaded" ||
      { echo "FAIL: $program did not load $prefix/lib/$lib"; cat "$work/loaded"; fail=1; }
  done
done
# A document that is no document: status 1 and the reason.
if "$work/by_pkg_config" "$here/print_paragraphs.c" >/dev/null 2>"$work/err"; then
  echo "FAIL: the example took its own source for a document"; fail=1
fi
grep -qF "not a Pages document" "$work/err" ||
  { echo "FAIL: no reason for a non-document: $(cat "$work/err")"; fail=1; }
[ $fail -eq 0 ] && echo "ok: the example from the moved prefix prints the tool's paragraphs ($(wc -l <"$work/expected") lines)"
exit $fail
