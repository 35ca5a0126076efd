#!/usr/bin/env bash
# Builds the Debian packages of a build folder with CPack, checks their
# control fields and contents, unpacks all of them into one scratch root, and
# runs the tool from there, from another folder, on the sample document: it
# must print what the build tree's tool prints, with the root's filter.
#   check_debs.sh BUILD_DIR VERSION LIBDIR [PYDIR PYTHON]
# VERSION is the full Debian version (0.1.0-1), LIBDIR the libraries' folder
# below /usr (lib, or lib/x86_64-linux-gnu). With PYDIR (the Python module's
# folder below /usr) the build has the Python module: its package is checked
# too, and PYTHON, the interpreter it was built for, runs it from the root.
set -euo pipefail
# shellcheck source=installed_tool.sh
source "$(dirname "$0")/installed_tool.sh"
build=$1 version=$2 libdir=$3 pydir=${4:-} python=${5:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1
fi
arch=$(dpkg --print-architecture)
fail=0
field() { dpkg-deb -f "$1" "$2"; }
has() {  # has DEB PATH...: each path is a file in the package
  local deb=$1; shift
  for path in "$@"; do
    grep -qxF "./$path" "$work/$(basename "$deb").list" ||
      { echo "FAIL: $(basename "$deb") lacks $path"; fail=1; }
  done
}
depends_on() {  # depends_on DEB PATTERN: an entry of Depends matches
  local deps
  deps=$(field "$1" Depends | tr ',' '\n' | sed 's/^ *//')
  grep -qE -- "^($2)" <<<"$deps" ||
    { echo "FAIL: $(basename "$1") Depends '$(field "$1" Depends)' has no $2"; fail=1; }
}
not_depends_on() {  # not_depends_on DEB PATTERN: no entry of Depends matches
  local deps
  deps=$(field "$1" Depends | tr ',' '\n' | sed 's/^ *//')
  if grep -qE -- "^($2)" <<<"$deps"; then
    echo "FAIL: $(basename "$1") Depends '$(field "$1" Depends)' has $2"; fail=1
  fi
}

declare -A deb
declare -A section=([libpagesfilter]=libs [libpagesfilter-dev]=libdevel [pagesfilter]=text
                    [python3-pagesfilter]=python)
packages=(libpagesfilter libpagesfilter-dev pagesfilter)
[ -z "$pydir" ] || packages+=(python3-pagesfilter)
for pkg in "${packages[@]}"; do
  deb[$pkg]=$work/out/${pkg}_${version}_${arch}.deb
  if [ ! -f "${deb[$pkg]}" ]; then
    echo "FAIL: no ${pkg}_${version}_${arch}.deb; cpack made:"; ls "$work/out"; exit 1
  fi
  for f in Package:$pkg Version:$version Architecture:$arch Section:${section[$pkg]}; do
    got=$(field "${deb[$pkg]}" "${f%%:*}")
    [ "$got" = "${f#*:}" ] || { echo "FAIL: $pkg ${f%%:*} is '$got', not '${f#*:}'"; fail=1; }
  done
  [[ $(field "${deb[$pkg]}" Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] ||
    { echo "FAIL: $pkg Maintainer '$(field "${deb[$pkg]}" Maintainer)' is not 'Name <address>'"; fail=1; }
  desc=$(field "${deb[$pkg]}" Description)
  [ "$(wc -l <<<"$desc")" -ge 3 ] ||
    { echo "FAIL: $pkg has no long description: '$desc'"; fail=1; }
  head -1 <<<"$desc" >>"$work/summaries"
  # Regular files and links only: folders are shared by every package.
  dpkg-deb -c "${deb[$pkg]}" | awk '$1 !~ /^d/ {print $6}' >"$work/$(basename "${deb[$pkg]}").list"
done

[ "$(sort -u "$work/summaries" | wc -l)" -eq ${#packages[@]} ] ||
  { echo "FAIL: the packages share a summary line:"; cat "$work/summaries"; fail=1; }

lib=usr/$libdir
has "${deb[libpagesfilter]}" "$lib/libpagesfilter.so" "$lib/libquorvane.so" "$lib/libbellast.so" \
  "$lib/libpagesfilter-host.so.1"
has "${deb[libpagesfilter-dev]}" usr/include/pagesfilter/pages_abi.h \
  usr/include/pagesfilter/bellast.h "$lib/pkgconfig/pagesfilter.pc" \
  "$lib/cmake/pagesfilter/pagesfilterConfig.cmake" "$lib/cmake/pagesfilter/pagesfilterTargets.cmake" \
  usr/include/pagesfilter/document.h "$lib/pkgconfig/pagesfilter-host.pc" \
  "$lib/libpagesfilter-host.so" "$lib/cmake/pagesfilter-host/pagesfilter-hostConfig.cmake"
# Each package its copyright file, in the machine-readable format.
for pkg in "${packages[@]}"; do
  has "${deb[$pkg]}" "usr/share/doc/$pkg/copyright"
  dpkg-deb --fsys-tarfile "${deb[$pkg]}" | tar -xO "./usr/share/doc/$pkg/copyright" 2>/dev/null |
    grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
    { echo "FAIL: $pkg's copyright file is not in the machine-readable format"; fail=1; }
done
has "${deb[pagesfilter]}" usr/bin/pagesfilter usr/share/man/man1/pagesfilter.1.gz \
  usr/share/bash-completion/completions/pagesfilter
# dpkg refuses a file that two packages hold.
shared=$(cat "$work"/*.deb.list | sort | uniq -d)
[ -z "$shared" ] || { echo "FAIL: files in two packages: $shared"; fail=1; }
# Depends: the exact library package, and what dpkg-shlibdeps found.
depends_on "${deb[libpagesfilter-dev]}" "libpagesfilter \\(= $version\\)"
depends_on "${deb[pagesfilter]}" "libpagesfilter \\(= $version\\)"
# The zip packages are read by our own code: no zip library.
for pkg in libpagesfilter pagesfilter; do
  not_depends_on "${deb[$pkg]}" "libzip"
done
# The inflate engine's library (PAGES_INFLATE_ENGINE, from the test): isal,
# or on zlib libdeflate's CRC-32.
if [ "${PAGES_INFLATE_ENGINE:-zlib}" = isal ]; then
  depends_on "${deb[pagesfilter]}" "libisal"
else
  depends_on "${deb[pagesfilter]}" "libdeflate"
fi
for pkg in libpagesfilter pagesfilter; do
  depends_on "${deb[$pkg]}" "libc6 \\(>= "
  depends_on "${deb[$pkg]}" "libstdc\\+\\+6 \\(>= "
done
if [ -n "$pydir" ]; then
  pydeb=${deb[python3-pagesfilter]}
  pylist=$work/$(basename "$pydeb").list
  soabi=$("$python" -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
  has "$pydeb" "usr/$pydir/pagesfilter$soabi" "usr/$pydir/pagesfilter.pyi"
  [ "$(wc -l <"$pylist")" -eq 3 ] ||
    { echo "FAIL: python3-pagesfilter holds more than the module, its stub and its copyright file:"; cat "$pylist"; fail=1; }
  depends_on "$pydeb" "libpagesfilter \\(= $version\\)"
  depends_on "$pydeb" "python3 \\(>= [0-9]+\\.[0-9]+\\)"
  depends_on "$pydeb" "python3 \\(<< [0-9]+\\.[0-9]+\\)"
  depends_on "$pydeb" "libc6 \\(>= "
fi

# One scratch root with all three.
root=$work/root
for pkg in "${!deb[@]}"; do dpkg -x "${deb[$pkg]}" "$root"; done
zcat "$root/usr/share/man/man1/pagesfilter.1.gz" | grep -q '^\.TH PAGESFILTER 1 ' ||
  { echo "FAIL: the packaged manual page is not pagesfilter(1)"; fail=1; }
bash -n "$root/usr/share/bash-completion/completions/pagesfilter" &&
  grep -q '^complete -F _pagesfilter pagesfilter$' "$root/usr/share/bash-completion/completions/pagesfilter" ||
  { echo "FAIL: the packaged completion does not register pagesfilter"; fail=1; }

sample=$(realpath "$build/sample/sample.pages")
check_installed_tool "$root/usr/bin/pagesfilter" "$root/$lib" "$build" "$sample" "$work" || fail=1
if [ -n "$pydir" ]; then
  # The module from the root, from another folder: the tool's JSON line of
  # the sample, read with the root's filter.
  PAGESFILTER_LIBRARY='' "$build/cli/pagesfilter" --json "$sample" >"$work/expected.json"
  if ! (cd "$work/elsewhere" && env -u PAGESFILTER_LIBRARY PYTHONPATH="$root/usr/$pydir" \
          "$python" -c '
import json, os, sys
import pagesfilter
doc = pagesfilter.read(sys.argv[1]).to_dict()
print(os.path.dirname(pagesfilter.__file__), pagesfilter.library_path())
print(json.dumps(doc, ensure_ascii=False, separators=(",", ":")))' "$sample" >"$work/got.py"); then
    echo "FAIL: the packaged Python module failed on the sample"; fail=1
  else
    read -r got_dir got_lib <"$work/got.py"
    [ "$got_dir" = "$root/usr/$pydir" ] ||
      { echo "FAIL: the module came from $got_dir, not the root"; fail=1; }
    [ "$(realpath "$got_lib")" = "$(realpath "$root/$lib/libpagesfilter.so")" ] ||
      { echo "FAIL: the packaged module loaded $got_lib, not the root's filter"; fail=1; }
    tail -n +2 "$work/got.py" | cmp -s - "$work/expected.json" ||
      { echo "FAIL: the packaged module's line of the sample is not the tool's"; fail=1; }
  fi
fi
# The embedding example built with pkg-config against the root: the
# paragraphs of the tool's JSON of the sample, one per line. The root is not
# where the loader looks (the packages leave the run path to /usr), so it is
# told.
example=$(dirname "$0")/../../examples/print_paragraphs.c
# shellcheck disable=SC2046
if ! cc -std=c11 -Wall -Wextra -Werror -o "$work/print_paragraphs" "$example" \
       $(PKG_CONFIG_PATH="$root/$lib/pkgconfig" pkg-config --cflags --libs pagesfilter-host); then
  echo "FAIL: the example does not build against the packages"; fail=1
else
  PAGESFILTER_LIBRARY='' "$build/cli/pagesfilter" --json "$sample" | python3 -c '
import json, sys
for p in json.loads(sys.stdin.read())["paragraphs"]:
    sys.stdout.write("".join(r["text"] for r in p["runs"]) + "\n")' >"$work/expected.paragraphs"
  (cd "$work/elsewhere" && env -u PAGESFILTER_LIBRARY LD_LIBRARY_PATH="$root/$lib" \
     "$work/print_paragraphs" "$sample") >"$work/got.paragraphs" ||
    { echo "FAIL: the example built against the packages failed on the sample"; fail=1; }
  cmp -s "$work/expected.paragraphs" "$work/got.paragraphs" ||
    { echo "FAIL: the example against the packages printed other paragraphs:"
      diff "$work/expected.paragraphs" "$work/got.paragraphs" | head; fail=1; }
fi
[ $fail -eq 0 ] && echo "ok: ${#packages[@]} packages of $version, the tool from the scratch root prints what the build tree's prints"
exit $fail
