#!/usr/bin/env bash
# Makes the starting corpora of the fuzz targets from the shared corpus, in
# the build tree (never in the repository):
#   scripts/fuzz-seeds.sh CORPUS_DIR OUT_DIR
# (the reader's own target makes its seeds at build time: xmlreader/fuzz)
# OUT_DIR/setdata    the document XML of each package, behind the VwSetData
#                    target's 33-byte header (read size, blocks, operations)
# OUT_DIR/pipeline   each zip package as it is
# OUT_DIR/package    each zip package, behind the package target's one byte
set -euo pipefail
corpus=${1:?corpus dir}
out=${2:?output dir}
mkdir -p "$out/setdata" "$out/pipeline" "$out/package"

# The operation header: a plain read with saves and restores mixed in, its
# second byte $1 (0x01: stored order, 0x09: reading order). The bytes only
# steer the run; the fuzzer mutates them like the rest.
setdata_head() { printf "\\x10\\x$1"; printf '\x00\x02\x00\x03\x00\x04\x01\x05\x00\x06\x07\x00\x01\x0a\x00\x02\x00\x03\x00\x08\x00\x01\x00\x02\x00\x03\x00\x09\x00\x0b\x00'; }

n=0
while IFS= read -r -d '' doc; do
  name=$(basename "$doc")
  xml=$(mktemp)
  if [ -d "$doc" ]; then
    if [ -f "$doc/index.xml.gz" ]; then gzip -dc "$doc/index.xml.gz" >"$xml" || true; fi
  else
    install -m 644 "$doc" "$out/pipeline/$name"
    { printf '\x00'; cat "$doc"; printf '\x00\x10\x20\x30\xc1\xc5\x40\x50\x60\xc2\x00\x11\x22\xd0\x33\x44'; } \
      >"$out/package/$name"
    unzip -p "$doc" index.xml >"$xml" 2>/dev/null || unzip -p "$doc" index.apxl >"$xml" 2>/dev/null || true
  fi
  if [ -s "$xml" ]; then
    { setdata_head 01; cat "$xml"; } >"$out/setdata/$name.xml"
    { setdata_head 09; cat "$xml"; } >"$out/setdata/$name.reading.xml"
  fi
  rm -f "$xml"
  n=$((n + 1))
done < <(find "$corpus" -mindepth 2 -maxdepth 2 \( -name '*.pages' -o -name '*.key' -o -name '*.numbers' \) -print0 | sort -z)
echo "fuzz seeds: $n documents from $corpus into $out"
