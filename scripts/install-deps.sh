#!/usr/bin/env bash
# Installs the Debian packages that are missing for the given purpose:
#   build    what the filter, the reader, the package layer, the tool and
#            the Python module need
#   package  build, plus what CPack's Debian packages are made with
#            (dpkg-shlibdeps, file)
#   test     package, plus what the test suite needs (sanitizers, fuzzing,
#            the headless browser of the HTML test, man and groff for the
#            manual page test, pytest and Dask for the Python module's tests)
# Uses sudo when not run as root. Does nothing when everything is there.
set -euo pipefail

purpose=${1:-build}
build_pkgs=(build-essential cmake pkg-config zlib1g-dev libdeflate-dev libisal-dev zip unzip
            libgtest-dev libgmock-dev libbenchmark-dev python3-dev pybind11-dev)
package_pkgs=(dpkg-dev file)
test_pkgs=(g++-multilib clang clang-format libclang-rt-14-dev parallel chromium fonts-dejavu-core libxml2-utils time
           groff-base man-db bsdutils util-linux python3-pytest python3-distributed
           python3-psutil)

pkgs=("${build_pkgs[@]}")
case $purpose in
  build) ;;
  package) pkgs+=("${package_pkgs[@]}") ;;
  test) pkgs+=("${package_pkgs[@]}" "${test_pkgs[@]}") ;;
  *) echo "install-deps.sh: unknown purpose '$purpose' (build, package or test)" >&2; exit 2 ;;
esac

missing=()
for p in "${pkgs[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  if [ "$status" != "install ok installed" ]; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
