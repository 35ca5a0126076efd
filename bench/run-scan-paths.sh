#!/usr/bin/env bash
# The reader benchmark (xmlreader_bench) on each scan path of the skip, and
# on an earlier build, in alternating runs on one pinned core.
#
#   bench/run-scan-paths.sh ROUNDS CPU DOC.xml...
#
# Each round runs, for each document, the earlier build (BEFORE_DIR, default
# build/release-before; left out when it is not built) and this build
# (RELEASE_DIR, default build/release) with PAGES_XML_SCAN=scalar, ssse3 and
# avx2, each for a short while (MIN_TIME seconds a case, default 0.2), then
# prints the median time of each case in ms.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 3 ] || { sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
rounds=$1
cpu=$2
shift 2
before=${BEFORE_DIR:-$root/build/release-before}/xmlreader/bench/xmlreader_bench
after=${RELEASE_DIR:-$root/build/release}/xmlreader/bench/xmlreader_bench
min_time=${MIN_TIME:-0.2}
[ -x "$after" ] || { echo "not built: $after" >&2; exit 1; }
configs=(scalar ssse3 avx2)
[ -x "$before" ] && configs=(before "${configs[@]}")
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for ((r = 0; r < rounds; r++)); do
  for doc in "$@"; do
    for cfg in "${configs[@]}"; do
      bin=$after
      [ "$cfg" = before ] && bin=$before
      PAGES_XML_SCAN=$cfg taskset -c "$cpu" "$bin" "$doc" --benchmark_min_time="$min_time" 2>/dev/null |
        awk -v cfg="$cfg" -v doc="$(basename "$doc")" '/^(Read|Skip)/ {print doc, $1, cfg, $2}' >>"$out"
    done
  done
done
python3 - "$out" "${configs[@]}" <<'EOF_PY'
import collections
import statistics
import sys

runs = collections.defaultdict(list)
for line in open(sys.argv[1]):
    doc, case, cfg, ms = line.split()
    runs[(doc, case, cfg)].append(float(ms))
configs = sys.argv[2:]
rounds = len(next(iter(runs.values())))
print(f"{'document':18} {'case':18} " + " ".join(f"{c:>8}" for c in configs)
      + f"   ms, median of {rounds}")
for doc, case in sorted({(k[0], k[1]) for k in runs}):
    print(f"{doc:18} {case:18} "
          + " ".join(f"{statistics.median(runs[(doc, case, c)]):8.3f}" for c in configs))
EOF_PY
