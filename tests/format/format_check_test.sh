#!/usr/bin/env bash
# The format check over a scratch repository holding the project's style and
# script: a formatted tree passes, one unformatted file fails the check and is
# named, and the check changes no file.
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/scripts" "$work/lib"
cp "$src/.clang-format" "$work/"
cp "$src/scripts/format.sh" "$work/scripts/"
printf 'int Add(int a, int b) { return a + b; }\n' > "$work/lib/good.cc"
cd "$work"
git init -q . && git add -A

scripts/format.sh --check || fail "a formatted tree fails the check"

printf 'int   Sub(int a,int b){return a-b;}\n' > lib/bad.cc
git add lib/bad.cc
before=$(cat lib/bad.cc)
if out=$(scripts/format.sh --check 2>&1); then
  fail "an unformatted file passes the check"
fi
case $out in *lib/bad.cc*) ;; *) fail "the message does not name lib/bad.cc: $out" ;; esac
case $out in *good.cc*) fail "the message names a formatted file: $out" ;; esac
[ "$(cat lib/bad.cc)" = "$before" ] || fail "the check changed the file"

# A message longer than the line stays one literal.
printf 'const char* kMessage = "%s";\n' \
  "a sentence that is much longer than the eighty columns of the style, kept whole" > lib/long.cc
git add lib/long.cc
scripts/format.sh
grep -c '"' lib/long.cc | grep -qx 1 || fail "a long literal was split: $(cat lib/long.cc)"
scripts/format.sh --check || fail "the tree fails the check after formatting"
echo "ok"
