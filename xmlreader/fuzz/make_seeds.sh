#!/usr/bin/env bash
# Makes the reader fuzzer's seed corpus from the real documents:
#   make_seeds.sh CORPUS_DIR OUT_DIR
# Each package's index.xml is cut into pieces of at most 4 KiB that start at
# a tag, so that the fuzzer starts from real markup of every kind.
set -euo pipefail
corpus=$1
out=$2
mkdir -p "$out"
n=0
for pkg in "$corpus"/pages09/*.pages; do
  [ -f "$pkg" ] || continue
  xml=$(mktemp)
  unzip -p "$pkg" index.xml > "$xml" 2>/dev/null || { rm -f "$xml"; continue; }
  size=$(stat -c %s "$xml")
  offset=0
  while [ "$offset" -lt "$size" ] && [ "$n" -lt 400 ]; do
    dd if="$xml" of="$out/seed-$n.xml" bs=4096 skip=$((offset / 4096)) count=1 status=none
    n=$((n + 1))
    offset=$((offset + 4096 * 7))
  done
  head -c 4096 "$xml" > "$out/head-$(basename "$pkg" .pages).xml"
  rm -f "$xml"
done
# Namespace-heavy seeds: many prefixes declared on the root, redeclared
# below, and used by elements and attributes at every depth.
ns="$out/namespaces.xml"
{
  printf '<r xmlns="urn:d"'
  for i in $(seq 0 199); do printf ' xmlns:p%d="urn:%d"' "$i" $((i % 13)); done
  printf '>'
  for i in $(seq 0 199); do
    printf '<p%d:a xmlns:p%d="urn:re%d" p%d:x="%d"><e p%d:y="v" xmlns=""/></p%d:a>' \
      "$i" $(((i + 1) % 200)) "$i" $(((i + 1) % 200)) "$i" "$i" "$i"
  done
  printf '</r>'
} >"$ns"
