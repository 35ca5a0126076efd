#!/usr/bin/env bash
# The main job on the project's own sample document.
set -euo pipefail
build=${1:-build/release}
if [ -x "$build/hostcli/pagesfilter" ] && [ -f "$build/sample/sample.pages" ]; then
  exec "$build/hostcli/pagesfilter" "$build/sample/sample.pages"
fi
echo "The command-line tool is not built yet; the filter library is at:"
ls -l "$build/filter/libpagesfilter.so"
