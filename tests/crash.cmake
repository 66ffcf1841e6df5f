# nolt_storm: the child program that the load, crash and security tests start
# (and, for the crash tests, kill).
add_executable(nolt_storm ${CMAKE_CURRENT_SOURCE_DIR}/storm/storm_main.cpp)
target_link_libraries(nolt_storm PRIVATE nolt_internal nolt_warnings)
target_include_directories(nolt_storm PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
foreach(user stress_test crash_test security_test sharing_test fork_test)
  if(TARGET ${user})
    add_dependencies(${user} nolt_storm)
    target_compile_definitions(${user} PRIVATE NOLT_STORM_PROGRAM="$<TARGET_FILE:nolt_storm>")
  endif()
endforeach()
