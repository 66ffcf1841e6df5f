# Install rules (included when NOLT_INSTALL is on): the library, headers,
# CMake package, pkg-config file and license, in two components that the
# Debian packages follow: "runtime" (the shared library) and "development"
# (everything a build needs).
install(TARGETS nolt EXPORT nolt-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
          NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(DIRECTORY include/nolt DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(EXPORT nolt-targets NAMESPACE nolt:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/nolt
        COMPONENT development)
configure_package_config_file(cmake/nolt-config.cmake.in
  ${PROJECT_BINARY_DIR}/nolt-config.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/nolt)
# Before 1.0 a new minor version may break the API, as the SONAME says.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(nolt_compatibility SameMinorVersion)
else()
  set(nolt_compatibility SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/nolt-config-version.cmake
  COMPATIBILITY ${nolt_compatibility})
install(FILES ${PROJECT_BINARY_DIR}/nolt-config.cmake ${PROJECT_BINARY_DIR}/nolt-config-version.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/nolt COMPONENT development)
# nolt.pc names its directories relative to its own place, so the package
# also works when installed with `cmake --install --prefix` elsewhere.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(nolt_pc_prefix "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH nolt_pc_up /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" nolt_pc_up "${nolt_pc_up}")
  set(nolt_pc_prefix "\${pcfiledir}/${nolt_pc_up}")
endif()
foreach(kind libdir includedir)
  string(TOUPPER ${kind} upper)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${upper}}")
    set(nolt_pc_${kind} "${CMAKE_INSTALL_${upper}}")
  else()
    set(nolt_pc_${kind} "\${prefix}/${CMAKE_INSTALL_${upper}}")
  endif()
endforeach()
# A static libnolt.a needs its users to define NOLT_STATIC and to link Boost.
set(nolt_pc_boost_libs "-lboost_thread -lboost_filesystem -lboost_date_time -lpthread")
if(nolt_library_type STREQUAL STATIC)
  set(nolt_pc_cflags " -DNOLT_STATIC")
  set(nolt_pc_libs " ${nolt_pc_boost_libs}")
  set(nolt_pc_libs_private "")
else()
  set(nolt_pc_cflags "")
  set(nolt_pc_libs "")
  set(nolt_pc_libs_private "Libs.private: ${nolt_pc_boost_libs}")
endif()
configure_file(cmake/nolt.pc.in ${PROJECT_BINARY_DIR}/nolt.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/nolt.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

# CPack configures the whole build tree: only where nolt is the project.
if(PROJECT_IS_TOP_LEVEL)
  include(${CMAKE_CURRENT_LIST_DIR}/packaging.cmake)
endif()

