# Runs exit_while_logging RUNS times, every second run with a log file near
# its rollover size, so that a rollover or the worker's copy is under way at
# the exit. Each run must end by itself with exit code 0 and leave lines in
# its log files.
#
# Under wine (EMULATOR set) each run also has WINEDEBUG=warn+sync, under which
# wine reports every wait for a critical section once the process is ending.
# A wait of the main thread, which runs the detach of the library, is a wait
# for a lock that an ended thread may hold (real Windows deadlocks there or
# ends the process on the spot) and fails the test. A report of another
# thread, one that wine has not ended yet, says nothing about the detach and
# is only counted.
#
# cmake -DPROGRAM=<exe> [-DEMULATOR=wine] -DWORK=<dir> -DRUNS=<n> -P exit_while_logging.cmake
foreach(variable PROGRAM WORK RUNS)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "exit_while_logging: ${variable} is not set")
  endif()
endforeach()

if(EMULATOR)
  set(ENV{WINEDEBUG} "warn+sync")
endif()

set(waits 0)
set(other_thread_waits 0)
foreach(run RANGE 1 ${RUNS})
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${WORK})
  math(EXPR near_rollover "${run} % 2")
  if(near_rollover)
    set(prefill 10420000)
  else()
    set(prefill 0)
  endif()
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} logs 4 ${prefill}
                  WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE result
                  OUTPUT_VARIABLE out
                  ERROR_VARIABLE err
                  TIMEOUT 60)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "run ${run}: exit_while_logging ended with ${result}\n${out}${err}")
  endif()
  # A rollover may have emptied the file just before the exit, and the worker
  # moved its copy on.
  file(GLOB logs ${WORK}/logs/LOG*)
  set(size 0)
  foreach(log ${logs})
    file(SIZE ${log} log_size)
    math(EXPR size "${size} + ${log_size}")
  endforeach()
  if(size EQUAL 0)
    message(FATAL_ERROR "run ${run}: no line reached the log files")
  endif()
  if(NOT out MATCHES "main thread ([0-9a-f]+)")
    message(FATAL_ERROR "run ${run}: no main thread id in the output:\n${out}")
  endif()
  set(main_thread ${CMAKE_MATCH_1})
  # wine: "<thread>:warn:sync:RtlpWaitForCriticalSection process ... is
  # shutting down, returning STATUS_SUCCESS", or a wait that timed out.
  string(REGEX MATCHALL "[^\n]*RtlpWaitForCriticalSection[^\n]*" found "${err}")
  foreach(line ${found})
    if(line MATCHES "^${main_thread}:")
      math(EXPR waits "${waits} + 1")
      message(SEND_ERROR "run ${run}: the detach waited for a lock:\n${line}")
    else()
      math(EXPR other_thread_waits "${other_thread_waits} + 1")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE ${WORK})
if(waits GREATER 0)
  message(FATAL_ERROR "${waits} waits of the detach for a lock in ${RUNS} runs")
endif()
message(STATUS "${RUNS} runs: the detach waited for no lock "
               "(${other_thread_waits} waits of threads still ending)")
