#!/usr/bin/env bash
# Applies .clang-format to every C and C++ source of the project; with
# --check, changes nothing and fails, naming each file, when one is not
# formatted.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-}
files=$(git ls-files '*.c' '*.cc' '*.h')
if [ "$mode" = "--check" ]; then
  bad=()
  for f in $files; do
    if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
      bad+=("$f")
    fi
  done
  if [ ${#bad[@]} -ne 0 ]; then
    echo "not formatted (run make format): ${bad[*]}" >&2
    exit 1
  fi
  exit 0
fi
[ -z "$mode" ] || { echo "format.sh: unknown option '$mode' (only --check)" >&2; exit 2; }
echo "$files" | xargs clang-format -i
