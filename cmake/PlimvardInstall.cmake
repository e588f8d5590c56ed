# Install rules and the two ways a consumer finds the installed library: the
# CMake package `Plimvard` (target Plimvard::Plimvard) and pkg-config `plimvard`.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# 0.x releases may break the interface with every minor version; from 1.0 on
# only a new major version does. The soname and the package follow that rule.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(PLIMVARD_ABI_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  set(PLIMVARD_COMPATIBILITY SameMinorVersion)
else()
  set(PLIMVARD_ABI_VERSION ${PROJECT_VERSION_MAJOR})
  set(PLIMVARD_COMPATIBILITY SameMajorVersion)
endif()

# On Windows the version goes into the DLL's header, not into its name.
set_target_properties(Plimvard PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PLIMVARD_ABI_VERSION})
target_include_directories(Plimvard PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

# Programs installed to bin find the library in the prefix they are installed to.
if(UNIX AND NOT APPLE)
  file(RELATIVE_PATH bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set(CMAKE_INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
endif()

# GNUInstallDirs places them: the DLL in bin, the import library and the .so in lib.
install(TARGETS Plimvard EXPORT PlimvardTargets)
install(FILES ${PROJECT_SOURCE_DIR}/include/plimvard.h ${PROJECT_BINARY_DIR}/include/plimvard_version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(PLIMVARD_BACKEND STREQUAL "cpu")
  # The stand-in is the library's runtime on this backend: installed beside it
  # and found there through the library's run path. Its headers stay private,
  # the public header needs none of them.
  set_target_properties(plimvard_cpurt PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PLIMVARD_ABI_VERSION})
  if(UNIX AND NOT APPLE)
    set_target_properties(Plimvard PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
  install(TARGETS plimvard_cpurt EXPORT PlimvardTargets LIBRARY NAMELINK_SKIP)
endif()

set(PLIMVARD_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Plimvard)
install(EXPORT PlimvardTargets NAMESPACE Plimvard:: DESTINATION ${PLIMVARD_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/PlimvardConfig.cmake.in
  ${PROJECT_BINARY_DIR}/PlimvardConfig.cmake INSTALL_DESTINATION ${PLIMVARD_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/PlimvardConfigVersion.cmake
  COMPATIBILITY ${PLIMVARD_COMPATIBILITY})
install(FILES ${PROJECT_BINARY_DIR}/PlimvardConfig.cmake ${PROJECT_BINARY_DIR}/PlimvardConfigVersion.cmake
  DESTINATION ${PLIMVARD_CMAKE_DIR})

# The .pc file finds its prefix from its own place, so it stays right when the
# tree is installed elsewhere (cmake --install --prefix, a staging directory).
set(PLIMVARD_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(PLIMVARD_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH pc_to_prefix /${PLIMVARD_PC_DIR} /)
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(PLIMVARD_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
endif()
function(plimvard_pc_path variable dir)
  if(IS_ABSOLUTE "${dir}")
    set(${variable} "${dir}" PARENT_SCOPE)
  else()
    set(${variable} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
plimvard_pc_path(PLIMVARD_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
plimvard_pc_path(PLIMVARD_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
configure_file(${PROJECT_SOURCE_DIR}/cmake/plimvard.pc.in ${PROJECT_BINARY_DIR}/plimvard.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/plimvard.pc DESTINATION ${PLIMVARD_PC_DIR})
