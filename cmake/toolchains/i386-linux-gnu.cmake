# 32-bit x86 on an x86-64 Debian host: the i386 multiarch libraries
# (libc6-dev:i386, zlib1g-dev:i386, libgtest-dev:i386, ...) beside the
# 64-bit ones, and gcc's -m32.  The 64-bit library and CMake folders are
# ignored, so that no 64-bit GoogleTest or zlib is picked up.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake
    /usr/lib/x86_64-linux-gnu/cmake/GTest /lib/x86_64-linux-gnu)
# pkg-config reads the i386 files only, never the 64-bit ones.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
# The tests run here: the machine executes i386 programs itself.
set(CMAKE_CROSSCOMPILING_EMULATOR "")
