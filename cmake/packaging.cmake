# Debian packages through CPack (`cpack -G DEB` in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr; scripts/packages.sh does that and tests them):
#   libnolt<SONAME version>  the shared library and the license;
#   libnolt-dev              headers, the CMake package, nolt.pc and the
#                            libnolt.so link (or libnolt.a in a static build).
set(CPACK_PACKAGE_NAME nolt)
set(CPACK_PACKAGE_VENDOR "the nolt developers")
set(CPACK_PACKAGE_CONTACT "the nolt developers <nolt@example.invalid>" CACHE STRING
    "Maintainer field of the Debian packages")
# Each package's summary is the first line of its own description.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# dpkg-shlibdeps fills in what the shared library itself needs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS OFF)

set(nolt_deb_runtime libnolt${nolt_soversion})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${nolt_deb_runtime})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(nolt_deb_about "nolt writes every log line to its file and hands it to the operating system\nbefore the logging call returns; files roll over into numbered backups.")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "C++ logging library, shared library\n${nolt_deb_about}\nThis package holds the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libnolt-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "C++ logging library, development files\n${nolt_deb_about}\nThis package holds the headers, the CMake package nolt and nolt.pc.")
# The CMake package finds Boost's Thread, Filesystem, System and Date_Time.
set(nolt_deb_dev_depends
    "libboost-thread-dev (>= 1.74), libboost-filesystem-dev (>= 1.74), libboost-system-dev (>= 1.74), libboost-date-time-dev (>= 1.74)")
if(nolt_library_type STREQUAL SHARED)
  string(PREPEND nolt_deb_dev_depends "${nolt_deb_runtime} (= ${PROJECT_VERSION}), ")
endif()
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${nolt_deb_dev_depends}")

# Each package's /usr/share/doc/<package>/copyright, in the machine-readable
# form that names the license by its SPDX identifier. Installed only into the
# packages (a component install), not by a plain `cmake --install`.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE nolt_license_lines)
set(nolt_copyright "")
set(nolt_license_body "")
foreach(line IN LISTS nolt_license_lines)
  if(line MATCHES "^Copyright \\(c\\) (.*)$")
    set(nolt_copyright "${CMAKE_MATCH_1}")
  elseif(nolt_copyright)  # the license text: what follows the copyright line
    if(line STREQUAL "")
      set(line ".")
    endif()
    string(APPEND nolt_license_body " ${line}\n")
  endif()
endforeach()
string(REGEX REPLACE "^ \\.\n" "" nolt_license_body "${nolt_license_body}")
file(WRITE ${PROJECT_BINARY_DIR}/debian-copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: nolt

Files: *
Copyright: ${nolt_copyright}
License: ${NOLT_LICENSE}
${nolt_license_body}")
foreach(component runtime development)
  string(TOUPPER ${component} upper)
  install(FILES ${PROJECT_BINARY_DIR}/debian-copyright RENAME copyright
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
