#!/usr/bin/env bash
# Runs the whole-document benchmarks side by side and prints the figures.
#
#   bench/run-benchmarks.sh [--quick] [--no-build] [--source DOC.pages]
#
# For documents of about 0.7, 3.5, 30 and 300 MB of XML (deflated zip
# packages made by make_large_document.py from a corpus document), it runs:
#   pagesfilter  the command-line tool in text mode (release build), and
#                with --json ("pf --json", and its ratio to the text mode)
#   pages2text   the nearest peer, only when it is on PATH (never installed
#                here); it is never a dependency of the product, only a
#                program one may time. Bounded by a timeout.
#   unzip -p     the floor: decompressing the document member to /dev/null
#   members      bench/corpus_bench members: the member read through our
#                package objects with the build's inflate engine, and (when
#                that engine is isal) with zlib, the floor before it
# and prints wall time (best of REPEAT runs), MB/s of XML, the ratios, peak
# memory (/usr/bin/time -v) and how each grows with size. Then the restore-
# heavy host (bench/restore_bench) on each size, and documents per second over
# 1,000 copies of corpus documents with -j 1 and -j $(nproc), and last the
# in-process Google Benchmark cases (filter_bench, xmlreader_bench) at 30 MB,
# and last the real documents on one core (bench/run-corpus-benchmark.sh).
#
# --quick leaves out the 300 MB document. Environment: REPEAT (default 3),
# PEER_TIMEOUT seconds (default 900), BENCH_DIR (default build/bench-docs),
# RESTORES (default 1000), NO_PEER=1 (neither install nor run the peer),
# CPU (pin every timed run to this core with taskset), CORPUS_DIR (default
# ../shared/corpus from the project's root), RELEASE_DIR (default
# build/release: another build to compare with; --no-build then).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
sizes=(0.7 3.5 30 300)
build=1
corpus_dir=${CORPUS_DIR:-$root/../shared/corpus}
source_doc="$corpus_dir/pages09/testPages.pages"
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) sizes=(0.7 3.5 30) ;;
    --no-build) build=0 ;;
    --source) source_doc=$2; shift ;;
    -h|--help) sed -n '2,29p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done
repeat=${REPEAT:-3}
peer_timeout=${PEER_TIMEOUT:-900}
restores=${RESTORES:-1000}
work=${BENCH_DIR:-$root/build/bench-docs}
release=${RELEASE_DIR:-$root/build/release}
cores=$(nproc)
pin=()
[ -n "${CPU:-}" ] && command -v taskset >/dev/null && pin=(taskset -c "$CPU")

# --- set-up ------------------------------------------------------------------

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

for tool in unzip python3; do
  command -v $tool >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
if [ ! -x /usr/bin/time ]; then
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time >/dev/null
fi
have_peer=0
[ -z "${NO_PEER:-}" ] && command -v pages2text >/dev/null && have_peer=1

if [ "$build" = 1 ]; then
  (cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release -j "$cores" >/dev/null)
fi
pagesfilter=$release/cli/pagesfilter
restore_bench=$release/bench/restore_bench
corpus_bench=$release/bench/corpus_bench
corpus_bench_zlib=$release/bench/corpus_bench_zlib
engine=$("$corpus_bench" members "$source_doc" | sed -n 's/.*\binflate=\([^ ]*\).*/\1/p')
[ -x "$pagesfilter" ] || { echo "not built: $pagesfilter" >&2; exit 1; }

mkdir -p "$work"
for s in "${sizes[@]}"; do
  doc=$work/doc-$s.pages
  [ -f "$doc" ] || python3 "$root/bench/make_large_document.py" "$source_doc" "$s" "$doc" >/dev/null
done

# --- measuring ---------------------------------------------------------------

# run_timed OUTVAR CMD...: best wall seconds of $repeat runs in OUTVAR_s, the
# largest peak resident size in MiB in OUTVAR_mib, and OUTVAR_ok=0 when a run
# failed or (exit 124) hit the timeout.
run_timed() {
  local var=$1 reps=${REPS:-$repeat}
  shift
  local best="" peak=0 ok=1 i t0 t1 rc kb
  for ((i = 0; i < reps; i++)); do
    t0=$EPOCHREALTIME
    set +e
    /usr/bin/time -v -o "$work/time.txt" "${pin[@]}" "$@" >/dev/null 2>"$work/stderr.txt"
    rc=$?
    set -e
    t1=$EPOCHREALTIME
    kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
    [ -n "$kb" ] && [ "$kb" -gt "$peak" ] && peak=$kb
    if [ "$rc" -ne 0 ]; then ok=0; [ "$rc" -eq 124 ] && ok=timeout; break; fi
    local t
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  printf -v "${var}_s" '%s' "${best:-0}"
  printf -v "${var}_mib" '%s' "$(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')"
  printf -v "${var}_ok" '%s' "$ok"
}

xml_bytes() { unzip -p "$1" index.xml | wc -c; }

echo
echo "Whole documents: $(basename "$source_doc") enlarged, zip with deflate; best of $repeat runs"
echo "(wall time; MB = 10^6 bytes of XML; peak = maximum resident set size)"
echo "machine: $cores cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)"
[ "$have_peer" = 1 ] || echo "pages2text: not run (NO_PEER, or not on PATH)"
echo
printf '%-8s %-12s %9s %9s %10s %11s %9s\n' "XML MB" tool "wall s" "MB/s" "peak MiB" "vs floor" "peer/us"
declare -A wall mib
for s in "${sizes[@]}"; do
  doc=$work/doc-$s.pages
  bytes=$(xml_bytes "$doc")
  mb=$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }')
  run_timed floor unzip -p "$doc" index.xml
  run_timed ours "$pagesfilter" "$doc"
  run_timed json "$pagesfilter" --json "$doc"
  peer_ok=skip
  if [ "$have_peer" = 1 ]; then
    REPS=$([ "${s%.*}" -ge 30 ] && echo 1 || echo "$repeat") \
      run_timed peer timeout "$peer_timeout" pages2text "$doc"
  fi
  wall[$s,floor]=$floor_s; wall[$s,ours]=$ours_s; wall[$s,peer]=${peer_s:-0}
  wall[$s,json]=$json_s
  mib[$s,ours]=$ours_mib; mib[$s,json]=$json_mib
  row() {  # tool seconds mib ok
    local rate ratio vs=""
    rate=$(awk -v b="$bytes" -v t="$2" 'BEGIN { if (t > 0) printf "%.0f", b / 1e6 / t; else print "-" }')
    ratio=$(awk -v t="$2" -v f="$floor_s" 'BEGIN { if (f > 0) printf "%.2fx", t / f; else print "-" }')
    if [ "$1" = pages2text ]; then
      vs=$(awk -v p="$2" -v o="$ours_s" 'BEGIN { if (o > 0) printf "%.1fx", p / o; else print "-" }')
    fi
    case "$4" in
      1) printf '%-8s %-12s %9s %9s %10s %11s %9s\n' "$mb" "$1" "$2" "$rate" "$3" "$ratio" "$vs" ;;
      timeout) printf '%-8s %-12s %9s %9s %10s %11s %9s\n' "$mb" "$1" ">$peer_timeout" "-" "$3" "-" \
                 "timed out after ${peer_timeout}s" ;;
      skip) ;;
      *) printf '%-8s %-12s %s\n' "$mb" "$1" "failed: $(tail -n 1 "$work/stderr.txt")" ;;
    esac
  }
  row pagesfilter "$ours_s" "$ours_mib" "$ours_ok"
  row "pf --json" "$json_s" "$json_mib" "$json_ok"
  [ "$have_peer" = 1 ] && row pages2text "$peer_s" "$peer_mib" "$peer_ok"
  row "unzip -p" "$floor_s" "$floor_mib" "$floor_ok"
  run_timed members "$corpus_bench" members "$doc"
  row "members $engine" "$members_s" "$members_mib" "$members_ok"
  if [ "$engine" != zlib ] && [ -x "$corpus_bench_zlib" ]; then
    run_timed zmembers "$corpus_bench_zlib" members "$doc"
    row "members zlib" "$zmembers_s" "$zmembers_mib" "$zmembers_ok"
  fi
done

echo
echo "Growth with size (time ratio between successive sizes; linear cost = the size ratio)"
prev=""
for s in "${sizes[@]}"; do
  if [ -n "$prev" ]; then
    line=$(printf '%s -> %s MB (size x%s):' "$prev" "$s" "$(awk -v a="$prev" -v b="$s" 'BEGIN { printf "%.1f", b / a }')")
    for t in ours peer floor; do
      name=$t; [ $t = ours ] && name=pagesfilter; [ $t = peer ] && name=pages2text; [ $t = floor ] && name="unzip -p"
      [ $t = peer ] && [ "$have_peer" = 0 ] && continue
      line+=$(awk -v n="$name" -v a="${wall[$prev,$t]}" -v b="${wall[$s,$t]}" \
        'BEGIN { if (a > 0 && b > 0) printf "  %s x%.1f", n, b / a; else printf "  %s -", n }')
    done
    echo "$line"
  fi
  prev=$s
done

line="JSON Lines over the text mode (pagesfilter --json / pagesfilter, best runs):"
for s in "${sizes[@]}"; do
  line+=$(awk -v n="$s" -v j="${wall[$s,json]}" -v t="${wall[$s,ours]}" \
    'BEGIN { if (t > 0 && j > 0) printf "  %s MB %.2fx", n, j / t; else printf "  %s MB -", n }')
done
echo "$line"

echo
echo "Restore-heavy host: keeps the position at every stop, restores $restores random earlier ones"
printf '%-8s %10s %14s %10s %10s %10s %10s\n' "XML MB" stops "first pass ms" "mean us" "median us" "p99 us" "max us"
for s in "${sizes[@]}"; do
  out=$("$restore_bench" "$work/doc-$s.pages" "$restores") || { echo "$s: restore_bench failed: $out"; continue; }
  get() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$out"; }
  printf '%-8s %10s %14s %10s %10s %10s %10s\n' "$s" "$(get stops)" "$(get first_pass_ms)" \
    "$(get mean_us)" "$(get median_us)" "$(get p99_us)" "$(get max_us)"
done

echo
echo "Many small documents: 1,000 copies of the corpus's Pages '09 zip documents"
many=$work/many
if [ ! -f "$many/.done" ]; then
  rm -rf "$many"; mkdir -p "$many"
  mapfile -t corpus < <(find "$corpus_dir/pages09" -maxdepth 1 -name '*.pages' -type f | sort)
  for ((i = 0; i < 1000; i++)); do
    cp "${corpus[i % ${#corpus[@]}]}" "$many/$(printf '%04d' "$i").pages"
  done
  touch "$many/.done"
fi
mapfile -t docs < <(find "$many" -name '*.pages' | sort)
for j in 1 "$cores"; do
  # Many jobs take many cores: unpinned.
  if [ "$j" = 1 ]; then
    REPS=1 run_timed many "$pagesfilter" -j "$j" "${docs[@]}"
  else
    kept_pin=("${pin[@]}")
    pin=()
    REPS=1 run_timed many "$pagesfilter" -j "$j" "${docs[@]}"
    pin=("${kept_pin[@]}")
  fi
  awk -v n="${#docs[@]}" -v t="$many_s" -v j="$j" -v m="$many_mib" -v ok="$many_ok" 'BEGIN {
    if (ok != 1) { printf "pagesfilter -j %-3s failed\n", j; exit }
    printf "pagesfilter -j %-3s %6.2f s  %8.0f documents/s  peak %s MiB\n", j, t, n / t, m }'
done
REPS=1 run_timed manyfloor bash -c 'for f; do unzip -p "$f" index.xml; done' _ "${docs[@]}"
awk -v n="${#docs[@]}" -v t="$manyfloor_s" 'BEGIN {
  printf "unzip -p (one process per document) %6.2f s  %8.0f documents/s\n", t, n / t }'

echo
echo "In process, 30 MB of XML: the filter with a do-nothing host, and the reader service alone"
xml30=$work/doc-30.xml
[ -f "$xml30" ] || python3 "$root/bench/make_large_document.py" "$source_doc" 30 "$xml30" >/dev/null
[ -f "$work/doc-30.pages" ] ||
  python3 "$root/bench/make_large_document.py" "$source_doc" 30 "$work/doc-30.pages" >/dev/null
"$release/filter/bench/filter_bench" "$xml30" "$work/doc-30.pages" 2>/dev/null | sed -n '/^Benchmark/,$p'
"$release/xmlreader/bench/xmlreader_bench" "$xml30" 2>/dev/null | sed -n '/^Benchmark/,$p'

echo
BENCH_DIR=$work REPEAT=$repeat RELEASE_DIR=$release "$root/bench/run-corpus-benchmark.sh" --no-build
