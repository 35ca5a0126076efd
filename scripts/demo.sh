#!/usr/bin/env bash
# The main job on the project's own sample document, then where the Python
# module is and which interpreter it is built for.
set -euo pipefail
build=${1:-build/release}
if [ -x "$build/cli/pagesfilter" ] && [ -f "$build/sample/sample.pages" ]; then
  "$build/cli/pagesfilter" "$build/sample/sample.pages"
else
  echo "The command-line tool is not built yet; the filter library is at:"
  ls -l "$build/filter/libpagesfilter.so"
  exit 0
fi
python=$(sed -n 's/^PAGES_PYTHON_INTERPRETER:INTERNAL=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
if [ -n "$python" ] && compgen -G "$build/python/pagesfilter.*.so" >/dev/null; then
  echo
  echo "The Python module is built for $python; try:"
  echo "  PYTHONPATH=$build/python $python -c 'import pagesfilter; print(pagesfilter.read(\"$build/sample/sample.pages\").title)'"
fi
