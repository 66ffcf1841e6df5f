# The syslog sinker against a real rsyslogd (Debian: rsyslog, rsyslog-relp),
# label "rsyslog": ctest -L rsyslog. Each test starts and stops daemons of its
# own and skips where rsyslogd is missing. The chain test reads the
# configurations of examples/rsyslog/. POSIX only: the daemon runs there.
if(NOT WIN32)
  add_executable(rsyslog_test ${CMAKE_CURRENT_SOURCE_DIR}/rsyslog/rsyslog_test.cpp)
  target_link_libraries(rsyslog_test PRIVATE nolt_internal nolt_warnings GTest::gtest
                                             GTest::gtest_main)
  target_include_directories(rsyslog_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  gtest_discover_tests(rsyslog_test DISCOVERY_TIMEOUT 60 PROPERTIES
    LABELS rsyslog
    TIMEOUT 120
    ENVIRONMENT "TZ=${NOLT_TEST_TZ}"
    ENVIRONMENT_MODIFICATION "NOLT_RSYSLOG_EXAMPLES=set:${PROJECT_SOURCE_DIR}/examples/rsyslog")
endif()
