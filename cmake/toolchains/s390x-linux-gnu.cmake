# Big-endian s390x with Debian's cross compilers; programs run under
# qemu-user (ctest through CMAKE_CROSSCOMPILING_EMULATOR).  The target's C
# and C++ libraries are those of libc6-dev-s390x-cross and the compilers'
# own, under /usr/s390x-linux-gnu; a sysroot given as KT_S390X_SYSROOT
# (zlib and GoogleTest unpacked there) is searched too.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu $ENV{KT_S390X_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L /usr/s390x-linux-gnu)
# pkg-config reads the target's files only, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "$ENV{KT_S390X_SYSROOT}/usr/lib/s390x-linux-gnu/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "$ENV{KT_S390X_SYSROOT}")
