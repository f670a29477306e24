#!/bin/sh
# test_install.sh BUILD_DIR SOURCE_DIR C_COMPILER CMAKE C_FLAGS [TOOLCHAIN] --
# installs the build
# into a temporary prefix, checks what lands there, and builds and runs a
# tiny C program against the installed library twice: through pkg-config
# and through find_package(ktunzip), with the build's compiler, C flags
# and toolchain file (a 32-bit build's program is 32-bit too).  Exits 77
# (skipped) after the CMake half when pkg-config is missing.
set -eu
build=$1 src=$2 cc=$3 cmake=$4 cflags=${5:-} toolchain=${6:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

for f in lib/libktunzip.so.5.69.0 lib/libktunzip.so.5 lib/libktunzip.so include/ktunzip.h include/ktunzip_internals.h \
         bin/ktunzip share/man/man1/ktunzip.1 lib/pkgconfig/ktunzip.pc \
         lib/cmake/ktunzip/ktunzipConfig.cmake lib/cmake/ktunzip/ktunzipConfigVersion.cmake; do
    [ -e "$prefix/$f" ] || { echo "missing after install: $f"; exit 1; }
done
soname=$(readelf -d "$prefix/lib/libktunzip.so.5.69.0" | sed -n 's/.*SONAME.*\[\(.*\)\].*/\1/p')
[ "$soname" = libktunzip.so.5 ] || { echo "soname is '$soname'"; exit 1; }

# The installed command finds the library beside it.
"$prefix/bin/ktunzip" -l "$src/samples/sample.zip" | grep -q '3 files, 2 folders'

cat >"$work/prog.c" <<'PROG'
#include <stdio.h>
#include <ktunzip.h>

static int entries;

static int count(const char *name, int size, int32_t user_value)
{
    (void)name; (void)size;
    entries += user_value;
    return 0;
}

int main(int argc, char **argv)
{
    VersionRecord *v = GetVersionInfo();
    int r = KtUnzipEnumFiles(argv[1], NULL, count, 1);
    printf("version %s%c result %d entries %d\n", v->version_code, v->version_letter, r, entries);
    (void)argc;
    return r;
}
PROG
expected="version 569a result 0 entries 5"

# find_package(ktunzip) and the imported target.
mkdir "$work/cm"
cat >"$work/cm/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.18)
project(prog C)
find_package(ktunzip 5.69 REQUIRED)
add_executable(prog ../prog.c)
target_link_libraries(prog PRIVATE ktunzip::ktunzip)
CM
set -- -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags"
[ -n "$toolchain" ] && set -- "$@" -DCMAKE_TOOLCHAIN_FILE="$toolchain"
"$cmake" -S "$work/cm" -B "$work/cm/build" "$@" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
"$cmake" --build "$work/cm/build" >/dev/null
got=$("$work/cm/build/prog" "$src/samples/sample.zip" | tail -1)
[ "$got" = "$expected" ] || { echo "find_package program: '$got'"; exit 1; }
echo "find_package: $got"

# pkg-config.
if ! command -v pkg-config >/dev/null 2>&1; then
    echo "pkg-config is not installed: that half is skipped"
    exit 77
fi
flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs ktunzip)
"$cc" $cflags -o "$work/prog-pc" "$work/prog.c" $flags
got=$(LD_LIBRARY_PATH="$prefix/lib" "$work/prog-pc" "$src/samples/sample.zip" | tail -1)
[ "$got" = "$expected" ] || { echo "pkg-config program: '$got'"; exit 1; }
echo "pkg-config: $got"
