# Builds and runs the program in consumer/ against nolt taken in each way an
# application takes it, with the shared and with the static library:
#   install                    the suite's own build installed into a fresh
#                              prefix, through find_package(nolt) and through
#                              pkg-config;
#   consumer.package.static    the same with a static build of nolt;
#   consumer.subdirectory.*    add_subdirectory on the source tree, which must
#                              add no tests, examples or install rules;
#   consumer.fetch.*           FetchContent from an archive of the source tree,
#                              likewise.
# Included from tests/CMakeLists.txt it registers the tests; run with -P it is
# one test itself.

if(CMAKE_SCRIPT_MODE_FILE)
  function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out
                    ERROR_VARIABLE out)
    if(NOT status EQUAL 0)
      list(JOIN ARGN " " command)
      message(FATAL_ERROR "failed (${status}): ${command}\n${out}")
    endif()
    set(output "${out}" PARENT_SCOPE)
  endfunction()

  # The consumer prints the one line that passes the threshold.
  function(check_consumer program)
    run(${program})
    if(NOT output MATCHES "^I[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9:.]+ [0-9a-f]+ installed nolt 42\n$")
      message(FATAL_ERROR "${program} printed:\n${output}")
    endif()
  endfunction()

  file(REMOVE_RECURSE ${WORK_DIR})
  file(MAKE_DIRECTORY ${WORK_DIR})
  set(prefix ${WORK_DIR}/prefix)
  set(flags "")
  if(SANITIZE)
    set(flags -fsanitize=${SANITIZE})
  endif()
  if(TYPE STREQUAL "static")
    set(shared OFF)
    set(expect_type STATIC_LIBRARY)
  else()
    set(shared ON)
    set(expect_type SHARED_LIBRARY)
  endif()
  set(cmake_args -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
      -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
  set(consumer_args -S ${CONSUMER_DIR} -B ${WORK_DIR}/cmake-build ${cmake_args}
      -DNOLT_WAY=${WAY} -DNOLT_EXPECT_TYPE=${expect_type})

  if(WAY STREQUAL "package")
    if(NOT BUILD_DIR)
      # A build of nolt of its own, as a user would configure it.
      set(BUILD_DIR ${WORK_DIR}/nolt-build)
      run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} ${cmake_args}
          -DBUILD_SHARED_LIBS=${shared} -DNOLT_BUILD_TESTS=OFF -DNOLT_BUILD_EXAMPLES=OFF)
      run(${CMAKE_COMMAND} --build ${BUILD_DIR} -j ${JOBS})
    endif()
    set(config_args "")
    if(CONFIG)
      set(config_args --config ${CONFIG})
    endif()
    run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} ${config_args})

    # The SONAME's link, named for the version.
    set(library ${LIBDIR}/libnolt.so.${SOVERSION})
    if(NOT shared)
      set(library ${LIBDIR}/libnolt.a)
    endif()
    foreach(file include/nolt/nolt.h include/nolt/logger.h include/nolt/lines.h
                 include/nolt/export.h include/nolt/version.h ${library}
                 ${LIBDIR}/cmake/nolt/nolt-config.cmake
                 ${LIBDIR}/cmake/nolt/nolt-config-version.cmake ${LIBDIR}/pkgconfig/nolt.pc
                 share/doc/nolt/LICENSE)
      if(NOT EXISTS ${prefix}/${file})
        message(FATAL_ERROR "not installed: ${file}")
      endif()
    endforeach()
    file(GLOB_RECURSE private_headers ${prefix}/include/*text_convert.h ${prefix}/include/*platform.h)
    if(private_headers)
      message(FATAL_ERROR "internal headers installed: ${private_headers}")
    endif()

    run(${CMAKE_COMMAND} ${consumer_args} -DCMAKE_PREFIX_PATH=${prefix})
    run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
    check_consumer(${WORK_DIR}/cmake-build/consumer)

    set(pc_env ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig ${PKG_CONFIG})
    run(${pc_env} --modversion nolt)
    string(STRIP "${output}" pc_version)
    run(${pc_env} --cflags --libs nolt)
    separate_arguments(pc_flags UNIX_COMMAND "${output}")
    set(expect_static "")
    if(NOT shared)
      set(expect_static -DNOLT_EXPECT_STATIC)
    endif()
    run(${CXX} -std=c++17 ${flags} ${CONSUMER_DIR}/main.cpp -o ${WORK_DIR}/consumer-pc ${pc_flags}
        "-DNOLT_EXPECT_VERSION=\"${pc_version}\"" ${expect_static} -Wl,-rpath,${prefix}/${LIBDIR})
    check_consumer(${WORK_DIR}/consumer-pc)
  else()
    if(WAY STREQUAL "fetch")
      # An archive of what a release of the source holds.
      set(stage ${WORK_DIR}/stage/nolt-src)
      file(MAKE_DIRECTORY ${stage})
      file(COPY ${SOURCE_DIR}/CMakeLists.txt ${SOURCE_DIR}/LICENSE ${SOURCE_DIR}/cmake
                ${SOURCE_DIR}/include ${SOURCE_DIR}/src DESTINATION ${stage})
      run(${CMAKE_COMMAND} -E chdir ${WORK_DIR}/stage
          ${CMAKE_COMMAND} -E tar czf ${WORK_DIR}/nolt-src.tar.gz nolt-src)
      list(APPEND consumer_args -DNOLT_URL=file://${WORK_DIR}/nolt-src.tar.gz)
    else()
      list(APPEND consumer_args -DNOLT_SOURCE_DIR=${SOURCE_DIR})
    endif()
    run(${CMAKE_COMMAND} ${consumer_args} -DBUILD_SHARED_LIBS=${shared})
    run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build -j ${JOBS})
    check_consumer(${WORK_DIR}/cmake-build/consumer)
    # nolt's install rules are off inside another project.
    run(${CMAKE_COMMAND} --install ${WORK_DIR}/cmake-build --prefix ${prefix})
    file(GLOB_RECURSE installed ${prefix}/*)
    if(installed)
      message(FATAL_ERROR "installed from inside another project: ${installed}")
    endif()
  endif()
  return()
endif()

find_program(NOLT_PKG_CONFIG pkg-config)
if(NOT WIN32 AND NOT CMAKE_CROSSCOMPILING AND NOLT_PKG_CONFIG)
  set(nolt_consumer_args -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
      -DCONSUMER_DIR=${CMAKE_CURRENT_LIST_DIR}/consumer -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
      -DCXX=${CMAKE_CXX_COMPILER} -DGENERATOR=${CMAKE_GENERATOR}
      -DMAKE_PROGRAM=${CMAKE_MAKE_PROGRAM} -DPKG_CONFIG=${NOLT_PKG_CONFIG}
      -DSANITIZE=${NOLT_SANITIZE} -DSOVERSION=${nolt_soversion} -DJOBS=2)
  if(NOLT_INSTALL)
    add_test(NAME install
             COMMAND ${CMAKE_COMMAND} ${nolt_consumer_args} -DWAY=package
                     -DTYPE=$<IF:$<STREQUAL:$<TARGET_PROPERTY:nolt,TYPE>,STATIC_LIBRARY>,static,shared>
                     -DBUILD_DIR=${PROJECT_BINARY_DIR} -DCONFIG=$<CONFIG>
                     -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install-test
                     -P ${CMAKE_CURRENT_LIST_FILE})
  endif()
  # Each of these builds nolt once more; the sanitizer builds leave them out.
  if(NOT NOLT_SANITIZE)
    foreach(way_type package.static subdirectory.shared subdirectory.static fetch.shared
                     fetch.static)
      string(REPLACE "." ";" parts ${way_type})
      list(GET parts 0 way)
      list(GET parts 1 type)
      add_test(NAME consumer.${way_type}
               COMMAND ${CMAKE_COMMAND} ${nolt_consumer_args} -DWAY=${way} -DTYPE=${type}
                       -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/consumer-${way_type}
                       -P ${CMAKE_CURRENT_LIST_FILE})
    endforeach()
  endif()
endif()
