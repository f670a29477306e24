#!/bin/sh
# test_internals_header.sh SOURCE_DIR C_COMPILER C_FLAGS -- a program that
# includes ktunzip_internals.h shares the library's 64-bit struct stat and
# positions.  Where the compiler's time_t is 64-bit by itself, the header
# compiles without further definitions (a program keeps its own choice);
# where it is 32-bit (a 32-bit glibc system), the header stops with an
# #error that names the definitions, and compiles once they are given.
set -eu
src=$1 cc=$2 cflags=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '#include <time.h>\n_Static_assert(sizeof(time_t) == 8, "narrow");\n' >"$work/wide.c"
printf '#include <ktunzip_internals.h>\nint main(void) { return crec.crc32 != 0; }\n' >"$work/host.c"
compile() { $cc $cflags "$@" -I"$src/include" -fsyntax-only "$work/host.c" 2>"$work/err"; }

if $cc $cflags -fsyntax-only "$work/wide.c" 2>/dev/null; then
    compile || { cat "$work/err"; echo "the header does not compile where time_t is 64-bit"; exit 1; }
    echo "64-bit time_t: the header compiles without definitions"
else
    if compile; then
        echo "32-bit time_t: the header compiled without the definitions"; exit 1
    fi
    grep -q 'build with -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64' "$work/err" ||
        { cat "$work/err"; echo "the #error does not name the definitions"; exit 1; }
    compile -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 ||
        { cat "$work/err"; echo "the header does not compile with the definitions"; exit 1; }
    echo "32-bit time_t: stopped without the definitions, compiles with them"
fi
