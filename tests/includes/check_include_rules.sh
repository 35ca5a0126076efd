#!/usr/bin/env bash
# check_include_rules.sh SOURCE_DIR: every "..." include of host/, embed/,
# cli/ and python/ (their tests too) against the table "What each may
# include" of docs/architecture.md. Prints each include that breaks a rule
# and fails if there is one.
set -uo pipefail
src=$1
cd "$src" || exit 1
fail=0

# forbid FOLDER PATTERN WHY: no source under FOLDER includes a header whose
# path matches PATTERN (an extended regular expression).
forbid() {
  local folder=$1 pattern=$2 why=$3 hits
  hits=$(grep -rEn --include='*.cc' --include='*.h' --include='*.c' \
    "^[[:space:]]*#[[:space:]]*include[[:space:]]+\"($pattern)\"" "$folder")
  if [ -n "$hits" ]; then
    echo "FAIL: $why:"
    echo "$hits"
    fail=1
  fi
}

forbid host 'cli/.*|embed/.*|python/.*|pagesfilter/document\.h' \
  "the host library includes what is built on it"
forbid embed 'cli/.*|python/.*' "embed/ includes the tool or the module"
forbid cli 'python/.*' "the tool includes the module"
# The module: the public API and embed/'s adapter over it, never the
# tool's sources nor the API's inner headers.
forbid python 'cli/.*' "the module includes the tool's sources"
forbid python 'embed/(loaded_filter|document|events)[^"]*' \
  "the module includes the embedding library's inner headers"

# The check itself: a breach is seen (a scratch copy of one rule's folder
# with one include too many).
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/python"
printf '#include "cli/options.h"\n' > "$work/python/bad.cc"
probe=$(cd "$work" && forbid python 'cli/.*' "probe")
case $probe in
  *'python/bad.cc:1:#include "cli/options.h"'*) ;;
  *) echo "FAIL: the check does not see an include it forbids: $probe"; fail=1 ;;
esac

[ "$fail" = 0 ] && echo "every include follows the rules"
exit "$fail"
