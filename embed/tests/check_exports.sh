#!/usr/bin/env bash
# The library exports exactly the names of its version script, each at the
# version node that brought it, and its soname is libpagesfilter-host.so.1.
#   check_exports.sh LIBRARY EXPORTS_MAP
set -euo pipefail
lib=$1 map=$2
# Each name at the node it stands in.
want=$(awk '/^[A-Z_0-9.]* \{/ {node = $1}
            /^ *pagesfilter_[a-z_]*;/ {sub(/^ */, ""); sub(/;.*/, ""); print $0 "@@" node}' "$map" | sort)
nodes=$(sed -n 's/^\([A-Z_0-9.]*\) {.*/\1/p' "$map" | tr '\n' ' ')
# The version node itself is listed as an absolute symbol; leave it out.
got=$(nm -D --defined-only --with-symbol-versions "$lib" | awk '$2 != "A" {print $3}' | sort)
fail=0
if [ "$want" != "$got" ]; then
  echo "FAIL: exported names differ from $map (< wanted, > exported):"
  diff <(echo "$want") <(echo "$got") || true
  fail=1
fi
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libpagesfilter-host.so.1 ] ||
  { echo "FAIL: soname is '$soname', not libpagesfilter-host.so.1"; fail=1; }
[ $fail -eq 0 ] && echo "ok: $(wc -l <<<"$got") names at ${nodes% }, soname $soname"
exit $fail
