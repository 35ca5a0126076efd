#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time each and prints
# its figures (executions, time, new inputs, peak memory):
#   scripts/run-fuzzers.sh BUILD_DIR SECONDS [TARGET...]
# Each target keeps its working corpus in BUILD_DIR/fuzz-work/TARGET, starts
# from the seeds made from the shared corpus and the inputs kept in
# testdata/TARGET, and leaves any crashing input in BUILD_DIR/fuzz-crashes.
# Fails when any target found a crash.
set -uo pipefail
build=$(cd "${1:?build dir}" && pwd)
seconds=${2:-60}
shift 2 || true
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=$(grep -m1 '^PAGES_CORPUS_DIR:' "$build/CMakeCache.txt" | cut -d= -f2-)
seeds="$build/fuzz-seeds"
crashes="$build/fuzz-crashes"
mkdir -p "$crashes"
"$root/scripts/fuzz-seeds.sh" "$corpus" "$seeds" >/dev/null

# name  binary  dictionary  max_len  seed dirs...
targets=(
  "xmlreader|xmlreader/fuzz/xmlreader_fuzzer|xmlreader/fuzz/xmlreader.dict|262144|$build/xmlreader/fuzz/seeds $root/testdata/xmlreader"
  "package|package/fuzz/package_fuzzer|package/fuzz/package.dict|300000|$seeds/package $root/testdata/package"
  "set_data|filter/fuzz/set_data_fuzzer|xmlreader/fuzz/xmlreader.dict|300000|$seeds/setdata $root/testdata/set_data"
  "pipeline|fuzz/pipeline_fuzzer|package/fuzz/package.dict|300000|$seeds/pipeline $root/testdata/pipeline"
)
status=0
printf '%-12s %12s %8s %10s %8s %s\n' target executions seconds new_inputs rss_mb result
for t in "${targets[@]}"; do
  IFS='|' read -r name bin dict maxlen seed <<<"$t"
  if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then continue; fi
  if [ ! -x "$build/$bin" ]; then
    printf '%-12s %s\n' "$name" "not built ($bin)"
    continue
  fi
  work="$build/fuzz-work/$name"
  mkdir -p "$work"
  log="$build/fuzz-work/$name.log"
  start=$(date +%s)
  (cd "$crashes" && "$build/$bin" -dict="$root/$dict" -max_len="$maxlen" -max_total_time="$seconds" \
     -timeout=30 -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$crashes/$name-" \
     "$work" $seed) >"$log" 2>&1
  rc=$?
  took=$(( $(date +%s) - start ))
  execs=$(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}')
  added=$(grep -m1 'stat::new_units_added' "$log" | awk '{print $2}')
  rss=$(grep -m1 'stat::peak_rss_mb' "$log" | awk '{print $2}')
  result=ok
  if [ $rc -ne 0 ]; then
    result="FAILED (see $log)"
    status=1
    grep -m3 -E 'ERROR|promise|SUMMARY' "$log" | sed 's/^/    /'
  fi
  printf '%-12s %12s %8s %10s %8s %s\n' "$name" "${execs:-?}" "$took" "${added:-?}" "${rss:-?}" "$result"
done
exit $status
