#!/usr/bin/env bash
# Checks the bash completion: it parses, registers itself for pagesfilter,
# completes options, the arguments of options and documents from a small
# folder, and offers every option the tool's --help prints.
#   check_completion.sh COMPLETION TOOL
set -uo pipefail
script=$(realpath -- "$1") tool=$(realpath -- "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bash -n "$script" || { echo "FAIL: not valid bash"; exit 1; }
# shellcheck disable=SC1090
source "$script"
[[ $(complete -p pagesfilter 2>/dev/null) == *"-F _pagesfilter "* ]] ||
  { echo "FAIL: pagesfilter has no completion function after sourcing"; exit 1; }

cd "$work" || exit 1
mkdir sub bundle.pages
touch report.pages OLD.PAGES notes.txt "with space.pages" libpagesfilter.so

fail=0
# completes WORDS...: the candidates for the last word, sorted, one a line.
completes() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _pagesfilter
  printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort -u
}
# expect "WORDS" "CANDIDATES" [exact]: every candidate (| between them) is
# offered; with "exact", nothing else is.
expect() {
  local words=$1 want=$2 exact=${3:-} got
  eval "got=\$(completes pagesfilter $words)"
  local want_lines
  want_lines=$(tr '|' '\n' <<<"$want" | sed '/^$/d' | sort -u)
  if [ "$exact" = exact ]; then
    [ "$got" = "$want_lines" ] && return
  else
    [ -z "$(comm -23 <(echo "$want_lines") <(echo "$got"))" ] && return
  fi
  echo "FAIL: pagesfilter $words<TAB> offered:"; sed 's/^/    /' <<<"$got"
  echo "  expected${exact:+ exactly}:"; sed 's/^/    /' <<<"$want_lines"
  fail=1
}
# refuse "WORDS" "NAME": NAME is not offered.
refuse() {
  local got
  eval "got=\$(completes pagesfilter $1)"
  if grep -qxF -- "$2" <<<"$got"; then
    echo "FAIL: pagesfilter $1<TAB> offered $2"; fail=1
  fi
}

#       words typed (the last is completed)  offered
expect "--js"                               "--json"                                      exact
expect "--no-"                              "--no-filename|--no-progress"                 exact
expect "--json --out"                       "--output|--output-dir"                       exact
expect "''"                                 "OLD.PAGES|bundle.pages|report.pages|sub|with space.pages" exact
expect "r"                                  "report.pages"                                exact
expect "--files-from ''"                    "notes.txt|report.pages|sub"
expect "--files-from = n"                   "notes.txt"                                   exact
expect "-o n"                               "notes.txt"                                   exact
expect "--library lib"                      "libpagesfilter.so"                           exact
expect "--output-dir ''"                    "bundle.pages|sub"                            exact
expect "-j ''"                              ""                                            exact
expect "--max-xml-size ''"                  ""                                            exact
expect "-- --j"                             ""                                            exact
refuse "''"                                 "notes.txt"
refuse "--output-dir ''"                    "report.pages"

# Every long option of --help is offered.
options=$("$tool" --help | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u)
[ -n "$options" ] || { echo "FAIL: no option found in --help"; exit 1; }
offered=$(completes pagesfilter --)
for option in $options; do
  grep -qxF -- "$option" <<<"$offered" ||
    { echo "FAIL: the completion does not offer $option"; fail=1; }
done
[ $fail -eq 0 ] && echo "ok: completion cases pass, offers the $(echo "$options" | wc -l) options of --help"
exit $fail
