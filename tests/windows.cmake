if(WIN32)
  # A process that ends while threads log through the process-wide logger
  # (see windows/exit_while_logging.cmake).
  add_executable(exit_while_logging ${CMAKE_CURRENT_LIST_DIR}/windows/exit_while_logging.cpp)
  target_link_libraries(exit_while_logging PRIVATE nolt nolt_warnings)
  add_test(NAME Windows.ExitWhileThreadsLogWaitsForNoOrphanedLock
           COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:exit_while_logging>
                   "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
                   -DWORK=${CMAKE_CURRENT_BINARY_DIR}/exit_while_logging.d -DRUNS=20
                   -P ${CMAKE_CURRENT_LIST_DIR}/windows/exit_while_logging.cmake)
else()
  # The Windows suite's retry of wine's crash at exit, on imitated crashes;
  # it runs where the suite's scripts run.
  find_program(NOLT_BASH bash)
  if(NOLT_BASH)
    add_test(NAME WindowsSuite.RetriesOnlyWineCrashAtExit
             COMMAND ${NOLT_BASH} ${CMAKE_CURRENT_LIST_DIR}/windows/ctest_retry_check.sh
                     ${PROJECT_SOURCE_DIR}/scripts/ctest-wine-retry.sh)
  endif()
endif()
