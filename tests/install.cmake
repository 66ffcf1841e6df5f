# Installs the build into a fresh prefix, then builds and runs the program in
# install_consumer/ against it twice: through find_package(nolt CONFIG) and
# through pkg-config. Included from tests/CMakeLists.txt it registers the
# test; run with -P it is the test itself.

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

  set(prefix ${WORK_DIR}/prefix)
  file(REMOVE_RECURSE ${WORK_DIR})
  file(MAKE_DIRECTORY ${WORK_DIR})
  set(config_args "")
  if(CONFIG)
    set(config_args --config ${CONFIG})
  endif()
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} ${config_args})

  foreach(file include/nolt/nolt.h include/nolt/logger.h include/nolt/lines.h
               include/nolt/export.h ${LIBDIR}/cmake/nolt/nolt-config.cmake
               ${LIBDIR}/cmake/nolt/nolt-config-version.cmake ${LIBDIR}/pkgconfig/nolt.pc)
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "not installed: ${file}")
    endif()
  endforeach()
  file(GLOB_RECURSE private_headers ${prefix}/include/*text_convert.h ${prefix}/include/*platform.h)
  if(private_headers)
    message(FATAL_ERROR "internal headers installed: ${private_headers}")
  endif()

  set(flags "")
  if(SANITIZE)
    set(flags -fsanitize=${SANITIZE})
  endif()

  run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/cmake-build -G ${GENERATOR}
      -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX}
      -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_CXX_FLAGS=${flags}"
      "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
  run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
  check_consumer(${WORK_DIR}/cmake-build/consumer)

  run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig
      ${PKG_CONFIG} --cflags --libs nolt)
  separate_arguments(pc_flags UNIX_COMMAND "${output}")
  run(${CXX} -std=c++17 ${flags} ${CONSUMER_DIR}/main.cpp -o ${WORK_DIR}/consumer-pc ${pc_flags}
      -Wl,-rpath,${prefix}/${LIBDIR})
  check_consumer(${WORK_DIR}/consumer-pc)
  return()
endif()

find_program(NOLT_PKG_CONFIG pkg-config)
if(NOT WIN32 AND NOT CMAKE_CROSSCOMPILING AND NOLT_PKG_CONFIG)
  add_test(NAME install
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
                   -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install-test
                   -DCONSUMER_DIR=${CMAKE_CURRENT_LIST_DIR}/install_consumer
                   -DCONFIG=$<CONFIG> -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
                   -DCXX=${CMAKE_CXX_COMPILER} -DGENERATOR=${CMAKE_GENERATOR}
                   -DMAKE_PROGRAM=${CMAKE_MAKE_PROGRAM} -DPKG_CONFIG=${NOLT_PKG_CONFIG}
                   -DSANITIZE=${NOLT_SANITIZE} -P ${CMAKE_CURRENT_LIST_FILE})
endif()
