#!/usr/bin/env bash
# Real documents, one core: the corpus's Pages '09 and real documents, each
# copied COPIES times (default 30) into build/, never into the tree.
#
#   bench/run-corpus-benchmark.sh [--no-build]
#
# Prints, side by side in one run (wall time, best of REPEAT runs, default 3):
#   pagesfilter -j 1   the command-line tool, text mode, all copies in one run
#   filter in process  bench/corpus_bench filter: the filter with a do-nothing
#                      host, through the package objects (its own timing of
#                      the documents: the run first reads every member once,
#                      untimed, for the sizes)
#   members (floor)    bench/corpus_bench members: the document members read
#                      through the package objects alone (inflate, checksum),
#                      with the build's inflate engine (isal or zlib)
#   members, zlib      the same on zlib (bench/corpus_bench_zlib, built when
#                      the engine is isal): the floor before isal
#   pages2text         the peer, one process per document (when installed)
# as documents per second, MB/s of XML (10^6 bytes of decoded member), the
# ratio to the floor and the peer's time over ours, and peak memory. Then the
# fixed cost of one tiny document: in process from memory, in process as a zip
# package, and whole-process with pagesfilter -j 1 over COPIES*30 copies.
# Environment: COPIES, REPEAT, CPU (pin every run to this core with taskset),
# BENCH_DIR (default build/bench-docs), NO_PEER=1 (leave the peer out),
# CORPUS_DIR (default ../shared/corpus from the project's root),
# RELEASE_DIR (default build/release: another build, e.g. of an earlier commit,
# to compare with; --no-build then).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=1
while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) build=0 ;;
    -h|--help) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done
copies=${COPIES:-30}
repeat=${REPEAT:-3}
work=${BENCH_DIR:-$root/build/bench-docs}
corpus_dir=${CORPUS_DIR:-$root/../shared/corpus}
release=${RELEASE_DIR:-$root/build/release}
pin=()
[ -n "${CPU:-}" ] && command -v taskset >/dev/null && pin=(taskset -c "$CPU")

for tool in python3; do
  command -v $tool >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
if [ "$build" = 1 ]; then
  (cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release -j 4 >/dev/null)
fi
pagesfilter=$release/cli/pagesfilter
corpus_bench=$release/bench/corpus_bench
corpus_bench_zlib=$release/bench/corpus_bench_zlib
for p in "$pagesfilter" "$corpus_bench"; do
  [ -x "$p" ] || { echo "not built: $p" >&2; exit 1; }
done
have_peer=0
[ -z "${NO_PEER:-}" ] && command -v pages2text >/dev/null && have_peer=1

# --- the documents -------------------------------------------------------------

set_dir=$work/corpus-$copies
if [ ! -f "$set_dir/.done" ]; then
  rm -rf "$set_dir"; mkdir -p "$set_dir"
  mapfile -t originals < <(find "$corpus_dir/pages09" "$corpus_dir/real" \
    -mindepth 1 -maxdepth 1 -name '*.pages' | sort)
  for ((c = 0; c < copies; c++)); do
    for ((i = 0; i < ${#originals[@]}; i++)); do
      cp -r "${originals[i]}" "$set_dir/$(printf '%03d-%02d' "$c" "$i").pages"
    done
  done
  touch "$set_dir/.done"
fi
mapfile -t docs < <(find "$set_dir" -mindepth 1 -maxdepth 1 -name '*.pages' | sort)

tiny=$work/tiny.pages
if [ ! -f "$tiny" ]; then
  python3 - "$tiny" <<'EOF'
import sys, zipfile
xml = ('<?xml version="1.0"?>\n<sl:document xmlns:sl="http://developer.apple.com/namespaces/sl" '
       'xmlns:sf="http://developer.apple.com/namespaces/sf" sl:version="92008102400">'
       '<sf:text-storage sf:kind="body"><sf:text-body><sf:p>One line.</sf:p></sf:text-body>'
       '</sf:text-storage></sl:document>\n')
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('index.xml', xml)
EOF
fi
tiny_count=$((copies * 30))
tiny_dir=$work/tiny-$tiny_count
if [ ! -f "$tiny_dir/.done" ]; then
  rm -rf "$tiny_dir"; mkdir -p "$tiny_dir"
  for ((i = 0; i < tiny_count; i++)); do cp "$tiny" "$tiny_dir/$(printf '%05d' "$i").pages"; done
  touch "$tiny_dir/.done"
fi
mapfile -t tinies < <(find "$tiny_dir" -name '*.pages' | sort)

# --- measuring -------------------------------------------------------------------

# best OUTVAR CMD...: best wall seconds of $repeat runs in OUTVAR_s, the peak
# resident size in MiB in OUTVAR_mib; the last run's standard output in
# OUTVAR_out. Exits when a run fails.
best() {
  local var=$1 reps=${REPS:-$repeat} b="" peak=0 i t0 t1 t kb out
  shift
  for ((i = 0; i < reps; i++)); do
    t0=$EPOCHREALTIME
    if [ -x /usr/bin/time ]; then
      out=$(/usr/bin/time -v -o "$work/time.txt" "${pin[@]}" "$@" 2>"$work/stderr.txt") ||
        { echo "failed: $1 ($(tail -n 1 "$work/stderr.txt"))" >&2; exit 1; }
      kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
      [ -n "$kb" ] && [ "$kb" -gt "$peak" ] && peak=$kb
    else
      out=$("${pin[@]}" "$@" 2>"$work/stderr.txt") ||
        { echo "failed: $1 ($(tail -n 1 "$work/stderr.txt"))" >&2; exit 1; }
    fi
    t1=$EPOCHREALTIME
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
    if [ -z "$b" ] || awk -v a="$t" -v c="$b" 'BEGIN { exit !(a < c) }'; then b=$t; fi
  done
  printf -v "${var}_s" '%s' "$b"
  printf -v "${var}_mib" '%s' "$(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')"
  printf -v "${var}_out" '%s' "$out"
}
# inner OUTVAR: the best of the "seconds=" that corpus_bench printed itself,
# for runs whose wall time holds untimed work before the documents.
inner() {
  local var=$1 reps=${REPS:-$repeat} b="" i t
  shift
  for ((i = 0; i < reps; i++)); do
    t=$("${pin[@]}" "$@" 2>"$work/stderr.txt" | sed -n 's/.*\bseconds=\([^ ]*\).*/\1/p') ||
      { echo "failed: $1 ($(tail -n 1 "$work/stderr.txt"))" >&2; exit 1; }
    [ -n "$t" ] || { echo "failed: $1 ($(tail -n 1 "$work/stderr.txt"))" >&2; exit 1; }
    if [ -z "$b" ] || awk -v a="$t" -v c="$b" 'BEGIN { exit !(a < c) }'; then b=$t; fi
  done
  printf -v "${var}_s" '%s' "$b"
}
field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"; }

best floor "$corpus_bench" members "${docs[@]}"
bytes_mb=$(field xml_mb "$floor_out")
engine=$(field inflate "$floor_out")
have_zlib_floor=0
if [ "${engine:-zlib}" != zlib ] && [ -x "$corpus_bench_zlib" ]; then
  best zfloor "$corpus_bench_zlib" members "${docs[@]}"
  have_zlib_floor=1
else
  zfloor_s=$floor_s
fi
best ours "$pagesfilter" -j 1 -q -o /dev/null "${docs[@]}"
# Peak memory from the wall-timed runs; the time from the program's own.
REPS=1 best inproc "$corpus_bench" filter "${docs[@]}"
inner inproc "$corpus_bench" filter "${docs[@]}"
if [ "$have_peer" = 1 ]; then
  # The peer refuses some documents; it is timed on all of them all the same.
  REPS=1 best peer bash -c 'for f; do pages2text "$f" >/dev/null 2>&1 || :; done' _ "${docs[@]}"
  peer_refused=0
  for f in "${docs[@]:0:$((${#docs[@]} / copies))}"; do
    pages2text "$f" >/dev/null 2>&1 || peer_refused=$((peer_refused + 1))
  done
fi

echo
echo "Real documents: ${#docs[@]} (the corpus's pages09 and real, $copies copies each), one core"
echo "(${bytes_mb} MB of XML; wall time, best of $repeat runs, the filter in process by its own clock;"
echo " MB = 10^6 bytes of XML)"
[ ${#pin[@]} -gt 0 ] && echo "pinned to core $CPU"
echo "(floor: the members read with the inflate engine of this build, ${engine:-zlib};"
echo " vs zlib: the ratio to the members read with zlib, the floor before isal)"
printf '%-20s %9s %12s %8s %10s %9s %10s %9s\n' tool "wall s" documents/s "MB/s" "vs floor" \
  "vs zlib" "peak MiB" "peer/us"
row() {  # name seconds mib
  awk -v n="$1" -v t="$2" -v m="$3" -v d="${#docs[@]}" -v mb="$bytes_mb" -v f="$floor_s" \
    -v z="$zfloor_s" -v o="$ours_s" -v peer="$4" 'BEGIN {
    vs = peer ? sprintf("%.1fx", t / o) : ""
    printf "%-20s %9.3f %12.0f %8.0f %9.2fx %8.2fx %10s %9s\n", n, t, d / t, mb / t, t / f, t / z,
      m, vs }'
}
row "pagesfilter -j 1" "$ours_s" "$ours_mib" 0
row "filter in process" "$inproc_s" "$inproc_mib" 0
row "members (floor)" "$floor_s" "$floor_mib" 0
[ "$have_zlib_floor" = 1 ] && row "members, zlib" "$zfloor_s" "$zfloor_mib" 0
if [ "$have_peer" = 1 ]; then
  row "pages2text" "$peer_s" "$peer_mib" 1
  echo "(pages2text: one process per document; it fails on $peer_refused of every $((${#docs[@]} / copies)))"
fi
[ "$have_peer" = 1 ] || echo "pages2text: not run"

best tinymem "$corpus_bench" tiny 20000
best tinyzip "$corpus_bench" tiny 20000 "$tiny"
best tinycli "$pagesfilter" -j 1 -q -o /dev/null "${tinies[@]}"
echo
echo "Fixed cost of one tiny document (open, section, read, close)"
printf '%-44s %8s us\n' "in process, from memory" "$(field us_per_document "$tinymem_out")"
printf '%-44s %8s us\n' "in process, zip package" "$(field us_per_document "$tinyzip_out")"
awk -v t="$tinycli_s" -v n="${#tinies[@]}" 'BEGIN {
  printf "%-44s %8.1f us\n", "pagesfilter -j 1 over " n " copies, per document", t * 1e6 / n }'
