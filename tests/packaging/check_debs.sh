#!/usr/bin/env bash
# Builds the Debian packages of a build folder with CPack, checks their
# control fields and contents, unpacks all three into one scratch root, and
# runs the tool from there, from another folder, on the sample document: it
# must print what the build tree's tool prints, with the root's filter.
#   check_debs.sh BUILD_DIR VERSION LIBDIR
# VERSION is the full Debian version (0.1.0-1), LIBDIR the libraries' folder
# below /usr (lib, or lib/x86_64-linux-gnu).
set -euo pipefail
# shellcheck source=installed_tool.sh
source "$(dirname "$0")/installed_tool.sh"
build=$1 version=$2 libdir=$3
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

declare -A deb
declare -A section=([libpagesfilter]=libs [libpagesfilter-dev]=libdevel [pagesfilter]=text)
for pkg in libpagesfilter libpagesfilter-dev pagesfilter; do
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

[ "$(sort -u "$work/summaries" | wc -l)" -eq 3 ] ||
  { echo "FAIL: the packages share a summary line:"; cat "$work/summaries"; fail=1; }

lib=usr/$libdir
has "${deb[libpagesfilter]}" "$lib/libpagesfilter.so" "$lib/libquorvane.so" "$lib/libbellast.so"
has "${deb[libpagesfilter-dev]}" usr/include/pagesfilter/pages_abi.h \
  usr/include/pagesfilter/bellast.h "$lib/pkgconfig/pagesfilter.pc" \
  "$lib/cmake/pagesfilter/pagesfilterConfig.cmake" "$lib/cmake/pagesfilter/pagesfilterTargets.cmake"
has "${deb[pagesfilter]}" usr/bin/pagesfilter usr/share/man/man1/pagesfilter.1.gz \
  usr/share/bash-completion/completions/pagesfilter
# dpkg refuses a file that two packages hold.
shared=$(cat "$work"/*.deb.list | sort | uniq -d)
[ -z "$shared" ] || { echo "FAIL: files in two packages: $shared"; fail=1; }
# Depends: the exact library package, and what dpkg-shlibdeps found.
depends_on "${deb[libpagesfilter-dev]}" "libpagesfilter \\(= $version\\)"
depends_on "${deb[pagesfilter]}" "libpagesfilter \\(= $version\\)"
depends_on "${deb[pagesfilter]}" "libzip"
depends_on "${deb[pagesfilter]}" "libdeflate"
for pkg in libpagesfilter pagesfilter; do
  depends_on "${deb[$pkg]}" "libc6 \\(>= "
  depends_on "${deb[$pkg]}" "libstdc\\+\\+6 \\(>= "
done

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
[ $fail -eq 0 ] && echo "ok: three packages of $version, the tool from the scratch root prints what the build tree's prints"
exit $fail
