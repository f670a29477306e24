# Install.cmake -- what `cmake --install` puts under the prefix: the shared
# library with its soname links, the two public headers (ktunzip.h for
# calling programs, ktunzip_internals.h for programs that drive the
# library's steps), the ktunzip command (finding the library beside it
# through a relative run path), its manual page, a pkg-config file and a
# CMake package whose find_package(ktunzip) gives the imported target
# ktunzip::ktunzip.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KTUNZIP_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ktunzip)

install(TARGETS ktunzip EXPORT ktunzipTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/ktunzip.h ${PROJECT_SOURCE_DIR}/include/ktunzip_internals.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(TARGET ktunzip_tool)
  set_target_properties(ktunzip_tool PROPERTIES
    INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS ktunzip_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/docs/ktunzip.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# pkg-config: paths relative to where the file is found, since the prefix
# can be chosen at install time (cmake --install --prefix).
file(RELATIVE_PATH KTUNZIP_PC_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" KTUNZIP_PC_TO_PREFIX "${KTUNZIP_PC_TO_PREFIX}")
# The libraries it was built with (kt_library_uses in Dependencies.cmake):
# Requires.private in the pkg-config file, find_package in the CMake one
# (only a static link needs them: the shared library carries its own).
get_property(_kt_pc_requires GLOBAL PROPERTY KT_PC_REQUIRES_PRIVATE)
list(JOIN _kt_pc_requires " " KTUNZIP_PC_REQUIRES_PRIVATE)
get_property(_kt_pc_libs GLOBAL PROPERTY KT_PC_LIBS_PRIVATE)
list(JOIN _kt_pc_libs " " KTUNZIP_PC_LIBS_PRIVATE)
get_property(_kt_cmake_deps GLOBAL PROPERTY KT_CMAKE_DEPENDENCIES)
set(KTUNZIP_FIND_DEPENDENCIES "")
foreach(_kt_dep IN LISTS _kt_cmake_deps)
  string(APPEND KTUNZIP_FIND_DEPENDENCIES "find_package(${_kt_dep} QUIET)\n")
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/ktunzip.pc.in
               ${PROJECT_BINARY_DIR}/ktunzip.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ktunzip.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(EXPORT ktunzipTargets NAMESPACE ktunzip::
  FILE ktunzipTargets.cmake DESTINATION ${KTUNZIP_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ktunzipConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ktunzipConfig.cmake INSTALL_DESTINATION ${KTUNZIP_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ktunzipConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ktunzipConfig.cmake
              ${PROJECT_BINARY_DIR}/ktunzipConfigVersion.cmake
  DESTINATION ${KTUNZIP_CMAKE_DIR})
