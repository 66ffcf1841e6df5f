# Scenarios of the process-wide logger, each in a process of its own, linked
# against the shared library together with a second shared library that
# reaches the logger through the public header only.
include(GenerateExportHeader)

add_library(nolt_second_library SHARED ${CMAKE_CURRENT_LIST_DIR}/global/second_library.cpp)
generate_export_header(nolt_second_library BASE_NAME nolt_second
  EXPORT_FILE_NAME ${CMAKE_CURRENT_BINARY_DIR}/global/second_library_export.h)
target_include_directories(nolt_second_library PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/global)
target_link_libraries(nolt_second_library PUBLIC nolt PRIVATE nolt_warnings)
set_target_properties(nolt_second_library PROPERTIES
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

add_executable(global_logger_scenarios ${CMAKE_CURRENT_LIST_DIR}/global/global_logger_scenarios.cpp)
target_link_libraries(global_logger_scenarios PRIVATE nolt nolt_second_library nolt_warnings
                                                      GTest::gtest GTest::gtest_main)
target_include_directories(global_logger_scenarios PRIVATE ${CMAKE_CURRENT_LIST_DIR})
set_target_properties(global_logger_scenarios PROPERTIES
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
gtest_discover_tests(global_logger_scenarios DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "TZ=${NOLT_TEST_TZ}")

# Lines logged from static objects' destructors and atexit handlers around
# the logger's own end at exit, one process per mode. The program prints
# "late logging: ok" last when every check passed; a crash never gets there.
add_executable(late_logging ${CMAKE_CURRENT_LIST_DIR}/global/late_logging.cpp)
target_link_libraries(late_logging PRIVATE nolt nolt_warnings)
target_include_directories(late_logging PRIVATE ${CMAKE_CURRENT_LIST_DIR})
if(WIN32)
  # The program's static objects end before the library's: every line is
  # written and nothing is reported.
  set(nolt_late_pass "late logging: ok")
else()
  set(nolt_late_pass "nolt: .*closed at process exit.*late logging: ok")
endif()
foreach(mode statics atexit init)
  add_test(NAME GlobalLogger.LateLogging.${mode} COMMAND late_logging ${mode})
  set_tests_properties(GlobalLogger.LateLogging.${mode} PROPERTIES
    ENVIRONMENT "TZ=${NOLT_TEST_TZ}"
    PASS_REGULAR_EXPRESSION "${nolt_late_pass}"
    FAIL_REGULAR_EXPRESSION "late logging: FAIL")
endforeach()

# The non-ASCII directory again under locales that cannot represent it.
# Not on Windows: the locale variables mean nothing to Windows programs, and
# under wine they also choose the character set of host file names, in which
# the name then cannot be created at all.
if(NOT WIN32)
function(nolt_locale_scenario name)
  add_test(NAME GlobalLogger.NonAsciiDirectory.${name}
           COMMAND global_logger_scenarios --gtest_filter=GlobalLogger.NonAsciiDirectory)
  set_tests_properties(GlobalLogger.NonAsciiDirectory.${name} PROPERTIES
    ENVIRONMENT "TZ=${NOLT_TEST_TZ}" ENVIRONMENT_MODIFICATION "${ARGN}")
endfunction()
nolt_locale_scenario(lang_unset LANG=unset: LC_ALL=unset: LC_CTYPE=unset:)
nolt_locale_scenario(lang_c LANG=set:C LC_ALL=unset: LC_CTYPE=unset:)
nolt_locale_scenario(missing_locale LANG=set:xx_XX.UTF-8 LC_ALL=set:xx_XX.UTF-8)
endif()
