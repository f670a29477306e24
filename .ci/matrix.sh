#!/usr/bin/env bash
# matrix.sh [LEG...] -- the builds for other machines, on this x86-64
# Debian machine (default: every leg, in this order):
#   i386    32-bit x86 (the i386 multiarch libraries beside the 64-bit
#           ones): the whole test suite, regular and under ASan+UBSan
#   libcxx  clang with libc++ (GoogleTest built from its source with
#           libc++): the whole test suite
#   musl    the library compiled against musl's headers (g++ with musl's
#           C headers), the command with musl-gcc
#   s390x   big-endian s390x, cross-compiled, its command run under
#           qemu-user over a corpus of archives beside the native command
#           (.ci/corpus.py), bytes compared
# Each leg installs its packages first (.ci/packages.sh) and fails when it
# cannot; each says what it ran and how long it took, and the end has the
# table of times.  Build folders: build-LEG under the source tree.  A test
# that fails is run once more before it fails the leg (a loaded machine
# makes a few timing-bound tests flaky; the failed try stays in the log).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
legs=("$@")
[ ${#legs[@]} -gt 0 ] || legs=(i386 libcxx musl s390x)

say() { printf '== %s\n' "$*"; }

leg_i386() {
  bash .ci/packages.sh test i386
  local tc=$src/cmake/toolchains/i386-linux-gnu.cmake
  say "i386: regular build, whole test suite"
  cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE="$tc" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKTUNZIP_BENCH=OFF
  cmake --build build-i386 -j "$JOBS"
  file -L build-i386/libktunzip.so | grep -q 'ELF 32-bit.*80386' ||
    { echo "build-i386/libktunzip.so is not a 32-bit x86 library"; return 1; }
  ctest --test-dir build-i386 -j "$JOBS" --output-on-failure --output-junit ctest-junit.xml \
    --repeat until-pass:2
  say "i386: ASan+UBSan build, whole test suite"
  cmake -S . -B build-i386-sanitize -DCMAKE_TOOLCHAIN_FILE="$tc" -DCMAKE_BUILD_TYPE=Debug \
    -DKTUNZIP_SANITIZE=ON -DKTUNZIP_BENCH=OFF
  cmake --build build-i386-sanitize -j "$JOBS"
  ctest --test-dir build-i386-sanitize -j "$JOBS" --output-on-failure --output-junit ctest-junit.xml \
    --repeat until-pass:2
  python3 .ci/skipped.py build-i386 build-i386-sanitize
}

leg_libcxx() {
  bash .ci/packages.sh test libcxx
  local flags=-stdlib=libc++ prefix=$src/build-libcxx-gtest/prefix
  say "libcxx: GoogleTest built with clang++ and libc++"
  cmake -S /usr/src/googletest -B build-libcxx-gtest -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="$flags" -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
  cmake --build build-libcxx-gtest -j "$JOBS" >/dev/null
  cmake --install build-libcxx-gtest >/dev/null
  say "libcxx: clang and libc++, whole test suite"
  cmake -S . -B build-libcxx -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
    -DCMAKE_SHARED_LINKER_FLAGS="$flags" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKTUNZIP_BENCH=OFF
  cmake --build build-libcxx -j "$JOBS"
  for f in build-libcxx/libktunzip.so build-libcxx/tests/test_inflate; do
    ldd "$f" | grep -q 'libc++\.so' || { echo "$f is not linked with libc++"; return 1; }
  done
  ctest --test-dir build-libcxx -j "$JOBS" --output-on-failure --output-junit ctest-junit.xml \
    --repeat until-pass:2
  python3 .ci/skipped.py build-libcxx
}

leg_musl() {
  bash .ci/packages.sh musl
  local musl=/usr/include/x86_64-linux-musl gcc_version
  gcc_version=$(g++ -dumpversion)
  # g++'s C++ headers over musl's C headers: the library compiles, it does
  # not link (Debian has no libstdc++ for musl).
  local cxx="-nostdinc -isystem /usr/include/c++/$gcc_version"
  cxx+=" -isystem /usr/include/x86_64-linux-gnu/c++/$gcc_version"
  cxx+=" -isystem /usr/include/c++/$gcc_version/backward"
  cxx+=" -isystem /usr/lib/gcc/x86_64-linux-gnu/$gcc_version/include -isystem $musl"
  # libstdc++'s configuration for glibc asks for glibc's version (none
  # here) and names glibc's locale type (musl's is locale_t).
  mkdir -p build-musl
  printf '%s\n' '#define __GLIBC_PREREQ(major, minor) 0' '#include <locale.h>' \
    'typedef locale_t __locale_t;' >build-musl/no_glibc.h
  cxx+=" -include $src/build-musl/no_glibc.h"
  # The method and cipher libraries' headers stand in /usr/include beside
  # glibc's, which must stay out of this check: they are left out here (the
  # other legs compile the sources that use them).
  local no_libraries=(-DKTUNZIP_BZIP2=OFF -DKTUNZIP_LZMA=OFF -DKTUNZIP_ZSTD=OFF
                      -DKTUNZIP_WITH_LIBCRYPTO=OFF)
  say "musl: the library compiled against musl's headers, the command with musl-gcc"
  cmake -S . -B build-musl -DCMAKE_C_COMPILER=musl-gcc -DCMAKE_CXX_COMPILER=g++ \
    -DCMAKE_CXX_FLAGS="$cxx" -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY \
    -DKTUNZIP_TESTS=OFF -DKTUNZIP_BENCH=OFF "${no_libraries[@]}"
  # The static archive is the library's objects, archived: no link.
  cmake --build build-musl -j "$JOBS" --target ktunzip_static
  # The command, C, with musl-gcc: compiled as the build compiles it (its
  # objects; the link needs the C++ library).  musl's stdout and stderr are
  # const, so this also shows that the command never assigns them.
  local objects=() f
  for f in tools/ktunzip/*.c; do objects+=("$f.o"); done
  make -C build-musl -j "$JOBS" "${objects[@]}"
  ! grep -n 'fopencookie\|funopen' tools/ktunzip/*.c ||
    { echo "the command uses fopencookie or funopen (neither is everywhere)"; return 1; }
  echo "musl: compiled the $(ls src/*/*.cpp | wc -l) library sources and the ${#objects[@]}" \
       "command sources"
}

leg_s390x() {
  bash .ci/packages.sh test s390x
  say "s390x: cross build, the command under qemu-user over a corpus beside the native one"
  cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchains/s390x-linux-gnu.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKTUNZIP_TESTS=OFF -DKTUNZIP_BENCH=OFF
  cmake --build build-s390x -j "$JOBS"
  file -L build-s390x/ktunzip | grep -q 'ELF 64-bit MSB.*S/390' ||
    { echo "build-s390x/ktunzip is not an s390x program"; return 1; }
  # The native command: that of `make test`, built here when missing.
  [ -x build/ktunzip ] || { cmake -S . -B build && cmake --build build -j "$JOBS" --target ktunzip_tool; }
  python3 .ci/corpus.py build-s390x/corpus "$src/build/ktunzip" "$src/build-s390x/ktunzip" \
    qemu-s390x -L /usr/s390x-linux-gnu
}

times=()
for leg in "${legs[@]}"; do
  declare -F "leg_$leg" >/dev/null || { echo "matrix.sh: no leg '$leg'"; exit 2; }
  start=$SECONDS
  say "leg $leg"
  "leg_$leg" </dev/null
  times+=("$leg $((SECONDS - start)) s")
  say "leg $leg passed in $((SECONDS - start)) s"
done
say "matrix: every leg passed"
printf '  %s\n' "${times[@]}"
