#!/usr/bin/env bash
# Installs the Python module alone under a prefix that no interpreter
# searches: the install must say so, and the command it prints must import
# the module (and read the sample with it) as printed.
#   check_python_install.sh BUILD_DIR SAMPLE
set -euo pipefail
build=$1 sample=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --component python --prefix "$work/prefix" >"$work/log" 2>&1 ||
  { cat "$work/log"; echo "FAIL: cmake --install --component python"; exit 1; }
line=$(grep -A1 "does not search" "$work/log" | sed -n 's/^ *\(PYTHONPATH=.*\)$/\1/p')
if [ -z "$line" ]; then
  echo "FAIL: the install did not say that the module's folder is not searched:"; cat "$work/log"; exit 1
fi
# The printed command, with a read of the sample in place of the bare import.
command=${line/import pagesfilter/import pagesfilter, sys; print(pagesfilter.read(sys.argv[1]).title)}
got=$(cd "$work" && env -u PAGESFILTER_LIBRARY PAGESFILTER_LIBRARY="$build/filter/libpagesfilter.so" \
      bash -c "$command \"\$0\"" "$sample")
[ "$got" = "Harbour survey notes" ] ||
  { echo "FAIL: '$line' did not read the sample: '$got'"; exit 1; }
echo "ok: the install says: $line"
