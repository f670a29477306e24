#!/usr/bin/env bash
# packages.sh SET... -- makes sure that the Debian packages of each named
# set are installed.  Run as root, it installs the missing ones with
# apt-get (adding the foreign architecture a :ARCH package needs); run as
# anyone else, it prints the one command that would, and fails.  It fails
# too where the packages cannot be installed, so a CI leg whose tools are
# missing stops there instead of skipping.
#
# The sets, one list each (a library the build may use goes into `test`,
# its :i386 package into `i386`):
#   test    what `make test` uses: the build, GoogleTest, zlib, valgrind,
#           the producers and peers of the interop tests and the
#           benchmarks, the host programs' libraries
#   fuzz    clang and its libFuzzer runtime (`make fuzz`)
#   i386    the 32-bit x86 build: the i386 multiarch libraries
#   libcxx  clang with libc++ (GoogleTest is built from its source)
#   musl    musl's headers and musl-gcc
#   s390x   the s390x cross compiler and qemu-user (the target's zlib and
#           GoogleTest are unpacked into a sysroot by .ci/matrix.sh)
set -euo pipefail

declare -A sets=(
  [test]="cmake g++ make python3 valgrind pkg-config libgtest-dev zlib1g-dev
          libarchive-tools p7zip-full openjdk-17-jdk-headless libdeflate-dev
          libpng-dev libarchive-dev libssl-dev libbz2-dev liblzma-dev libzstd-dev"
  [fuzz]="clang libclang-rt-14-dev"
  [i386]="lib32gcc-12-dev lib32stdc++-12-dev libc6-dev:i386 zlib1g-dev:i386
          libgtest-dev:i386 libpng-dev:i386 libarchive-dev:i386 libssl-dev:i386
          libbz2-dev:i386 liblzma-dev:i386 libzstd-dev:i386 libdeflate-dev:i386"
  [libcxx]="clang libc++-dev libc++abi-dev googletest"
  [musl]="musl-tools"
  [s390x]="qemu-user qemu-user-binfmt g++-s390x-linux-gnu libc6-dev-s390x-cross"
)

# Installed: a line "ii ARCH" for the package's architecture (the
# machine's or the one named after a colon) or "all".
native=$(dpkg --print-architecture 2>/dev/null || echo none)
installed() {
  local name=${1%%:*} arch=$native
  [[ $1 == *:* ]] && arch=${1#*:}
  dpkg-query -W -f='${db:Status-Abbrev}${Architecture}\n' "$name" 2>/dev/null |
    grep -Eqx "ii ($arch|all)"
}
missing=()
for set in "$@"; do
  [ -n "${sets[$set]+x}" ] || { echo "packages.sh: no set '$set'" >&2; exit 2; }
  for pkg in ${sets[$set]}; do
    installed "$pkg" || missing+=("$pkg")
  done
done
[ ${#missing[@]} -eq 0 ] && exit 0

# The foreign architectures the missing packages need.
arches=()
for pkg in "${missing[@]}"; do
  case $pkg in
    *:*) arch=${pkg#*:}
         dpkg --print-foreign-architectures 2>/dev/null | grep -qx "$arch" ||
           [[ " ${arches[*]-} " == *" $arch "* ]] || arches+=("$arch") ;;
  esac
done
add_arches=""
for arch in "${arches[@]}"; do add_arches+="dpkg --add-architecture $arch && "; done
command="${add_arches}apt-get update && apt-get install -y ${missing[*]}"

if ! command -v apt-get >/dev/null 2>&1; then
  echo "packages.sh: not a Debian system; install the equivalents of: ${missing[*]}" >&2
  exit 1
fi
if [ "$(id -u)" != 0 ]; then
  echo "packages.sh: missing: ${missing[*]}" >&2
  echo "packages.sh: install them with: sudo sh -c '$command'" >&2
  exit 1
fi
echo "packages.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
for arch in "${arches[@]}"; do dpkg --add-architecture "$arch"; done
wait_lock=(-o DPkg::Lock::Timeout=600)
apt-get "${wait_lock[@]}" update -qq </dev/null
apt-get "${wait_lock[@]}" install -y -q "${missing[@]}" </dev/null
