# Runs exit_while_logging RUNS times, every second run with a log file that
# is near its rollover size, so that the sink's worker is copying it. Each run must end by itself with exit
# code 0 and leave lines in its log file. Under wine (EMULATOR set) each run
# also has WINEDEBUG=warn+sync, under which wine reports every wait for a
# critical section during process exit; such a wait in the detach of the
# library is a wait for a lock that a thread the system ended may hold (real
# Windows deadlocks there or terminates the process on the spot), so any
# report fails the test.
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
  # A rollover may have emptied the file just before the exit.
  file(SIZE ${WORK}/logs/LOG size)
  if(size EQUAL 0 AND NOT EXISTS ${WORK}/logs/LOG.0)
    message(FATAL_ERROR "run ${run}: no line reached the log file")
  endif()
  # wine: "warn:sync:RtlpWaitForCriticalSection process ... is shutting down,
  # returning STATUS_SUCCESS", or a wait that timed out.
  string(REGEX MATCHALL "[^\n]*RtlpWaitForCriticalSection[^\n]*" found "${err}")
  if(found)
    math(EXPR waits "${waits} + 1")
    string(REPLACE ";" "\n" found "${found}")
    message(SEND_ERROR "run ${run}: the exit waited for a lock:\n${found}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
if(waits GREATER 0)
  message(FATAL_ERROR "${waits} of ${RUNS} runs waited for a lock at exit")
endif()
message(STATUS "${RUNS} runs ended without waiting for a lock")
