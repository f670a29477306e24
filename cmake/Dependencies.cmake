# Dependencies.cmake -- optional dependencies, found or left out with one
# line that says what is missing and what is not built without it.
#
# The library and the command need nothing but a C and C++ compiler.
# Everything else is optional: the tests (GoogleTest, zlib), the host
# programs (libpng, libarchive), a peer in a benchmark, and the libraries
# of the methods the library reads through others' decoders.  The pattern:
#
#   kt_find_optional(BZIP2 PACKAGE BZip2 TARGET BZip2::BZip2
#                    DEBIAN libbz2-dev WITHOUT "bzip2 members (method 12) are skipped")
#   if(BZIP2_FOUND)
#     kt_library_uses(BZip2::BZip2 KTUNZIP_HAVE_BZIP2 PKGCONFIG bzip2 CMAKE BZip2)
#   endif()
#
# kt_find_optional tries find_package (and pkg-config's module when
# PKGCONFIG is given) and sets <PREFIX>_FOUND; when the package is not
# found it prints one line:
#   ktunzip: without BZip2 (Debian: libbz2-dev): bzip2 members (method 12) are skipped
# and records it, so the end of the configuration lists everything left
# out (kt_report_left_out).  The Debian packages are those that
# .ci/packages.sh installs for `make test` and CI.

# One notice and its record (the arguments joined into one line).
function(kt_left_out)
  string(JOIN "" what ${ARGV})
  message(NOTICE "ktunzip: ${what}")
  set_property(GLOBAL APPEND PROPERTY KT_LEFT_OUT "${what}")
endfunction()

function(kt_find_optional prefix)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PACKAGE;TARGET;PKGCONFIG;DEBIAN;WITHOUT" "")
  set(found FALSE)
  if(arg_PACKAGE)
    find_package(${arg_PACKAGE} QUIET)
    if(TARGET ${arg_TARGET})
      set(found TRUE)
    endif()
  endif()
  if(NOT found AND arg_PKGCONFIG)
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
      pkg_check_modules(KT_PC_${prefix} QUIET IMPORTED_TARGET GLOBAL ${arg_PKGCONFIG})
      if(KT_PC_${prefix}_FOUND)
        # An imported target of the expected name (not an alias: checks
        # that link it, try_compile, take imported targets only).
        add_library(${arg_TARGET} INTERFACE IMPORTED GLOBAL)
        target_link_libraries(${arg_TARGET} INTERFACE PkgConfig::KT_PC_${prefix})
        set(found TRUE)
      endif()
    endif()
  endif()
  set(${prefix}_FOUND ${found} PARENT_SCOPE)
  if(NOT found)
    set(name ${arg_PACKAGE})
    if(NOT name)
      set(name ${arg_PKGCONFIG})
    endif()
    kt_left_out("without ${name} (Debian: ${arg_DEBIAN}): ${arg_WITHOUT}")
  endif()
endfunction()

# The library reads through a found dependency: its headers for the
# library's sources, <define>=1 there, the link of the shared and the
# static library, and its names for the pkg-config file (Requires.private,
# or LIBS for Libs.private where it has no pkg-config module) and the CMake
# package (find_dependency), written by Install.cmake.
function(kt_library_uses target define)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "PKGCONFIG;CMAKE;LIBS" "")
  target_link_libraries(ktunzip_objects PRIVATE ${target})
  target_compile_definitions(ktunzip_objects PRIVATE ${define}=1)
  target_link_libraries(ktunzip PRIVATE ${target})
  target_link_libraries(ktunzip_static PUBLIC ${target})
  if(arg_PKGCONFIG)
    set_property(GLOBAL APPEND PROPERTY KT_PC_REQUIRES_PRIVATE ${arg_PKGCONFIG})
  endif()
  if(arg_LIBS)
    set_property(GLOBAL APPEND PROPERTY KT_PC_LIBS_PRIVATE ${arg_LIBS})
  endif()
  if(arg_CMAKE)
    set_property(GLOBAL APPEND PROPERTY KT_CMAKE_DEPENDENCIES ${arg_CMAKE})
  endif()
endfunction()

# At the end of the configuration: how many parts were left out, or that
# none was; the list in ktunzip-left-out.txt of the build (which `make
# test` shows at its end).
function(kt_report_left_out)
  get_property(left GLOBAL PROPERTY KT_LEFT_OUT)
  list(JOIN left "\n" text)
  file(WRITE ${PROJECT_BINARY_DIR}/ktunzip-left-out.txt "${text}\n")
  if(left)
    list(LENGTH left n)
    message(NOTICE "ktunzip: ${n} optional part(s) left out (see above); `make test` installs what they need")
  else()
    message(STATUS "ktunzip: every optional part is built")
  endif()
endfunction()
