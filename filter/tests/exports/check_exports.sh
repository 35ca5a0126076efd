#!/usr/bin/env bash
# Compares the names a shared library defines in its dynamic symbol table
# with a list: the library's own version script (the names after "global:"),
# or for a library without one a file of one name a line.
#   check_exports.sh LIBRARY EXPECTED [filter]
# With "filter", also checks the filter's loading rules: it does no work of
# its own when loaded or unloaded (no static initialisers or finalisers),
# and its stack-protector checks stay inside it (__stack_chk_fail is not
# taken from another object).
set -euo pipefail
lib=$1 expected=$2 mode=${3:-}
fail=0

if [ ! -f "$lib" ]; then
  echo "FAIL: $lib does not exist"
  exit 1
fi

actual=$(nm -D --defined-only "$lib" | awk 'NF == 3 { print $3 }' | sort -u)
if grep -q 'global:' "$expected"; then
  # Comments out, then every "name;" between global: and local:.
  want=$(sed -e 's#/\*.*\*/##g' "$expected" |
    awk '/global:/ { on = 1; next } /local:/ { on = 0 } on' |
    tr -d ' \t;' | grep -v '^$' | sort -u)
else
  want=$(grep -v '^[[:space:]]*$' "$expected" | sort -u)
fi
if [ -z "$want" ]; then
  echo "FAIL: $expected lists no names"
  exit 1
fi
if [ "$actual" != "$want" ]; then
  echo "FAIL: $lib does not define exactly the names of $expected"
  { diff <(echo "$want") <(echo "$actual") || true; } |
    sed -n 's/^> /  exported but not listed: /p; s/^< /  listed but not exported: /p'
  fail=1
else
  echo "ok: $lib defines exactly the $(echo "$want" | wc -l) names of $(basename "$expected")"
fi

if [ "$mode" = filter ]; then
  # nm's output is taken whole first: grep -q stops reading at its first
  # match, and with pipefail the writer's broken pipe would fail the test.
  undefined=$(nm -D --undefined-only "$lib")
  symbols=$(nm "$lib")
  if grep -qw '__stack_chk_fail' <<<"$undefined"; then
    echo "FAIL: $lib takes __stack_chk_fail from another object"
    fail=1
  elif ! grep -Eq '^[0-9a-f]+ t __stack_chk_fail$' <<<"$symbols"; then
    echo "FAIL: $lib has no local __stack_chk_fail"
    fail=1
  else
    echo "ok: stack-protector failures stay in $lib"
  fi
  inits=$(nm "$lib" | grep -E '_GLOBAL__sub_[ID]_' || true)
  if [ -n "$inits" ]; then
    echo "FAIL: $lib runs code of its own when loaded or unloaded:"
    echo "$inits"
    fail=1
  else
    echo "ok: no static initialisers or finalisers in $lib"
  fi
fi
exit $fail
