#!/usr/bin/env bash
# Runs pagesfilter under GNU parallel as the README shows, over the corpus,
# and checks that the JSON Lines are the tool's own output over the same
# list, in the same order.
#   parallel_test.sh PAGESFILTER CORPUS_DIR
set -euo pipefail
pagesfilter=$1
corpus=$2
if ! command -v parallel >/dev/null; then
  echo "GNU parallel is not installed (scripts/install-deps.sh test)"; exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
find "$corpus/pages09" -maxdepth 1 -name '*.pages' | LC_ALL=C sort > "$work/list"
[ "$(wc -l < "$work/list")" -ge 10 ]

# The README's command: batches of 4 paths a run, 2 runs at once, output
# kept in input order.
parallel --will-cite -k -j 2 -n 4 -a "$work/list" "$pagesfilter" --json -j 1 > "$work/parallel.jsonl"
"$pagesfilter" --json --files-from "$work/list" > "$work/direct.jsonl"

cmp "$work/parallel.jsonl" "$work/direct.jsonl"
[ "$(wc -l < "$work/parallel.jsonl")" -eq "$(wc -l < "$work/list")" ]
grep -q '"value":"Apache tika"' "$work/parallel.jsonl"

# A failing document makes its run exit 1, and parallel counts the failure.
printf '%s\n' "$corpus/other/testKeynote.key" >> "$work/list"
set +e
parallel --will-cite -k -j 2 -n 4 -a "$work/list" "$pagesfilter" --json -j 1 > "$work/with-failure.jsonl"
status=$?
set -e
[ "$status" -eq 1 ]
grep -q '"error":"not a Pages document: it is a presentation' "$work/with-failure.jsonl"
echo "parallel: $(wc -l < "$work/with-failure.jsonl") JSON lines, exit status $status as expected"
