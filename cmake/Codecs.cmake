# Codecs.cmake -- the libraries behind the methods bzip2 (12), LZMA (14), zstd
# (93) and xz (95), each optional (Dependencies.cmake): found, its method is
# read; missing, one line says so and its members are refused as by a build
# that never knew the method.  -DKTUNZIP_<NAME>=OFF leaves one out on
# purpose.  The definitions KTUNZIP_HAVE_BZIP2, _LZMA and _ZSTD go to the
# library's sources and, through the static library, to the tests.
option(KTUNZIP_BZIP2 "Read bzip2 members with libbz2 when it is found" ON)
option(KTUNZIP_LZMA "Read LZMA and xz members with liblzma when it is found" ON)
option(KTUNZIP_ZSTD "Read zstd members with libzstd when it is found" ON)

function(kt_codec target define)
  kt_library_uses(${target} ${define} ${ARGN})
  target_compile_definitions(ktunzip_static PUBLIC ${define}=1)
endfunction()

if(KTUNZIP_BZIP2)
  kt_find_optional(BZIP2 PACKAGE BZip2 TARGET BZip2::BZip2 DEBIAN libbz2-dev
                   WITHOUT "bzip2 members (method 12) are refused")
  if(BZIP2_FOUND)
    # libbz2 ships no pkg-config file: a static link names it itself.
    kt_codec(BZip2::BZip2 KTUNZIP_HAVE_BZIP2 CMAKE BZip2 LIBS -lbz2)
  endif()
else()
  kt_left_out("without libbz2 (KTUNZIP_BZIP2=OFF): bzip2 members (method 12) are refused")
endif()

# The raw decoder is told the member's size through LZMA_FILTER_LZMA1EXT,
# which liblzma has from 5.4 on.
if(KTUNZIP_LZMA)
  kt_find_optional(LZMA PACKAGE LibLZMA TARGET LibLZMA::LibLZMA PKGCONFIG liblzma
                   DEBIAN liblzma-dev WITHOUT "LZMA and xz members (methods 14, 95) are refused")
  if(LZMA_FOUND)
    include(CheckSymbolExists)
    set(CMAKE_REQUIRED_LIBRARIES LibLZMA::LibLZMA)
    set(CMAKE_REQUIRED_QUIET ON)
    check_symbol_exists(LZMA_FILTER_LZMA1EXT lzma.h KT_HAVE_LZMA1EXT)
    unset(CMAKE_REQUIRED_LIBRARIES)
    if(KT_HAVE_LZMA1EXT)
      kt_codec(LibLZMA::LibLZMA KTUNZIP_HAVE_LZMA PKGCONFIG liblzma CMAKE LibLZMA)
    else()
      kt_left_out("without liblzma 5.4 or later (Debian: liblzma-dev): "
                  "LZMA and xz members (methods 14, 95) are refused")
    endif()
  endif()
else()
  kt_left_out("without liblzma (KTUNZIP_LZMA=OFF): LZMA and xz members (methods 14, 95) are refused")
endif()

# libzstd's CMake package names its target after the kind of library; the
# pkg-config module stands in where there is no package.
if(KTUNZIP_ZSTD)
  find_package(zstd CONFIG QUIET)
  if(TARGET zstd::libzstd_shared)
    add_library(kt_zstd ALIAS zstd::libzstd_shared)
  elseif(TARGET zstd::libzstd_static)
    add_library(kt_zstd ALIAS zstd::libzstd_static)
  endif()
  if(NOT TARGET kt_zstd)
    kt_find_optional(ZSTD TARGET kt_zstd PKGCONFIG libzstd DEBIAN libzstd-dev
                     WITHOUT "zstd members (method 93) are refused")
  endif()
  if(TARGET kt_zstd)
    kt_codec(kt_zstd KTUNZIP_HAVE_ZSTD PKGCONFIG libzstd)
  endif()
else()
  kt_left_out("without libzstd (KTUNZIP_ZSTD=OFF): zstd members (method 93) are refused")
endif()
