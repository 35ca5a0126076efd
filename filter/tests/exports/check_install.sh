#!/usr/bin/env bash
# Installs the build tree into a fresh prefix, checks that everything a host
# needs is there, moves the prefix, runs the installed tool from there on the
# sample document (it must find its filter from its own folder and print what
# the build tree's tool prints), and builds and runs a small C host against
# the moved prefix twice: with pkg-config, and through the CMake package.
#   check_install.sh BUILD_DIR HOST_SOURCE_DIR C_COMPILER [EXTRA_CFLAGS]
set -euo pipefail
# shellcheck source=../../../tests/packaging/installed_tool.sh
source "$(dirname "$0")/../../../tests/packaging/installed_tool.sh"
build=$1 host_src=$2 cc=$3 extra=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log"

fail=0
for f in lib/libpagesfilter.so lib/libquorvane.so lib/libbellast.so \
         include/pagesfilter/pages_abi.h include/pagesfilter/xml_reader_service.h \
         include/pagesfilter/xml_status.h include/pagesfilter/bellast.h \
         lib/pkgconfig/pagesfilter.pc lib/pkgconfig/pagesfilter-host.pc \
         lib/libpagesfilter-host.so lib/libpagesfilter-host.so.1 \
         include/pagesfilter/document.h \
         lib/cmake/pagesfilter-host/pagesfilter-hostConfig.cmake \
         lib/cmake/pagesfilter/pagesfilterConfig.cmake \
         lib/cmake/pagesfilter/pagesfilterConfigVersion.cmake \
         bin/pagesfilter share/man/man1/pagesfilter.1.gz \
         share/bash-completion/completions/pagesfilter; do
  if [ ! -e "$prefix/$f" ]; then echo "FAIL: not installed: $f"; fail=1; fi
done
runpath=$(readelf -d "$prefix/lib/libpagesfilter.so" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
if [ "$runpath" != '$ORIGIN' ]; then
  echo "FAIL: installed filter's run path is '$runpath', not '\$ORIGIN'"; fail=1
fi
# The tool dlopen()s the filter and needs no run path of its own.
if readelf -d "$prefix/bin/pagesfilter" | grep -qE '\((RPATH|RUNPATH)\)'; then
  echo "FAIL: the installed tool has a run path:"
  readelf -d "$prefix/bin/pagesfilter" | grep -E '\((RPATH|RUNPATH)\)'; fail=1
fi
[ $fail -eq 0 ] || exit 1
echo "ok: everything installed under $prefix"

# pkg-config, from a copy of the prefix elsewhere: the .pc file must not
# depend on where it was installed.
mv "$prefix" "$work/moved"
prefix=$work/moved

# The installed tool from the moved prefix, from another folder, directly and
# through a link to it elsewhere: the same output as the build tree's tool,
# with the moved prefix's filter and reader service loaded (the dynamic
# loader's log says which files it initialised).
sample=$(realpath "$build/sample/sample.pages")
mkdir "$work/elsewhere"
ln -s "$prefix/bin/pagesfilter" "$work/elsewhere/linked-pagesfilter"
for tool in "$prefix/bin/pagesfilter" "$work/elsewhere/linked-pagesfilter"; do
  check_installed_tool "$tool" "$prefix/lib" "$build" "$sample" "$work" || fail=1
done
[ $fail -eq 0 ] || exit 1
echo "ok: the tool of the moved prefix prints what the build tree's prints"

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
filter=$(pkg-config --variable=filter pagesfilter)
# Nothing but what pkg-config gives: its run path finds libbellast.so in the
# moved prefix (no LD_LIBRARY_PATH).
# shellcheck disable=SC2046,SC2086
"$cc" -std=c11 -Wall -Wextra -Werror $extra -o "$work/host_pc" "$host_src/host.c" \
  $(pkg-config --cflags --libs pagesfilter) -ldl
env -u LD_LIBRARY_PATH "$work/host_pc" "$filter"

# The CMake package.
cmake -S "$host_src" -B "$work/host_build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$extra" \
  -DCMAKE_EXE_LINKER_FLAGS="$extra" >"$work/cmake.log" || { cat "$work/cmake.log"; exit 1; }
cmake --build "$work/host_build" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
"$work/host_build/host"
