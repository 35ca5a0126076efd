# installed_tool.sh: sourced by the install and package checks.
#
#   check_installed_tool TOOL LIBDIR BUILD_DIR SAMPLE WORK
#
# Runs TOOL (an installed pagesfilter, or a link to one) from WORK/elsewhere
# on SAMPLE, in text mode and with --json. Each output must be what the
# build tree's tool prints, and the dynamic loader's log must show the
# filter, the reader service and the viewer core initialised from LIBDIR.
# Prints a FAIL line for each difference; answers 1 when there was one.
check_installed_tool() {
  local tool=$1 libdir=$2 build=$3 sample=$4 work=$5 failed=0 mode lib
  mkdir -p "$work/elsewhere"
  for mode in --text --json; do
    local args=("$sample")
    [ "$mode" = --text ] || args=("$mode" "$sample")
    PAGESFILTER_LIBRARY='' "$build/cli/pagesfilter" "${args[@]}" >"$work/expected" ||
      { echo "FAIL: the build tree's tool failed on the sample"; return 1; }
    rm -f "$work"/ld.*
    if ! (cd "$work/elsewhere" && PAGESFILTER_LIBRARY='' LD_DEBUG=libs \
            LD_DEBUG_OUTPUT="$work/ld" "$tool" "${args[@]}" >"$work/got"); then
      echo "FAIL: $tool $mode failed on the sample"; return 1
    fi
    if ! cmp -s "$work/expected" "$work/got"; then
      echo "FAIL: $tool $mode printed something else than the build tree's tool:"
      diff "$work/expected" "$work/got" | head -20; failed=1
    fi
    [ -s "$work/got" ] || { echo "FAIL: $tool $mode printed nothing"; failed=1; }
    for lib in libpagesfilter.so libquorvane.so libbellast.so; do
      grep -qF "calling init: $libdir/$lib" "$work"/ld.* ||
        { echo "FAIL: $tool $mode did not load $libdir/$lib"; failed=1; }
    done
  done
  return $failed
}
