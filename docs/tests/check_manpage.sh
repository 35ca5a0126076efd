#!/usr/bin/env bash
# Renders the manual page as groff and man do, with every warning on, and
# checks that neither warns, that the page has its sections, and that it
# describes every option the tool's --help prints.
#   check_manpage.sh MANPAGE TOOL
set -euo pipefail
page=$1 tool=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8 MANWIDTH=80
fail=0

if ! groff -man -ww -z "$page" 2>"$work/groff.err" || [ -s "$work/groff.err" ]; then
  echo "FAIL: groff -man -ww warns:"; cat "$work/groff.err"; fail=1
fi
if ! man --warnings -l "$page" >"$work/page.txt" 2>"$work/man.err" ||
   [ -s "$work/man.err" ]; then
  echo "FAIL: man --warnings warns:"; cat "$work/man.err"; fail=1
fi
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT; do
  grep -qx "$section" "$work/page.txt" || { echo "FAIL: no section $section"; fail=1; }
done
grep -q '^PAGESFILTER(1) ' "$work/page.txt" || { echo "FAIL: no PAGESFILTER(1) header"; fail=1; }

# The options as the source names them ("\-\-json" is --json), so that the
# renderer's hyphenation cannot hide one.
sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' "$page" >"$work/source.txt"
"$tool" --help >"$work/help.txt"
options=$(grep -oE -- '--[a-z][a-z0-9-]*' "$work/help.txt" | sort -u)
[ -n "$options" ] || { echo "FAIL: no option found in --help"; exit 1; }
for option in $options; do
  grep -qE -- "(^|[^a-z-])$option([^a-z-]|\$)" "$work/source.txt" ||
    { echo "FAIL: the manual page does not describe $option"; fail=1; }
done
[ $fail -eq 0 ] && echo "ok: renders without warnings, describes $(echo "$options" | wc -l) options of --help"
exit $fail
