#!/usr/bin/env bash
# Applies .clang-format to every C and C++ source of the project.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files '*.c' '*.cc' '*.h' | xargs clang-format -i
