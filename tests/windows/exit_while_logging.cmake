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
# wine 8.0 keeps running a thread it is ending while the process detaches
# its libraries (real Windows ends every other thread before the detach).
# When that thread was inside a system call, the handler wine runs on it
# faults on its signal stack again and again ("handle_syscall_fault" of a
# thread other than the main one, traced with +seh) until the server kills
# the process, and now and then the process hangs instead, with wine's
# exception handling (traced with +seh) at work on such a thread. A run that
# was killed or timed out with that trace is counted, printed and run again,
# at most twice; any other failure, a hang without it included, fails.
#
# cmake -DPROGRAM=<exe> [-DEMULATOR=wine] -DWORK=<dir> -DRUNS=<n> -P exit_while_logging.cmake
cmake_minimum_required(VERSION 3.25)

foreach(variable PROGRAM WORK RUNS)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "exit_while_logging: ${variable} is not set")
  endif()
endforeach()

if(EMULATOR)
  set(ENV{WINEDEBUG} "warn+sync,+seh")
endif()

set(waits 0)
set(other_thread_waits 0)
set(emulator_crashes 0)
foreach(run RANGE 1 ${RUNS})
  math(EXPR near_rollover "${run} % 2")
  if(near_rollover)
    set(prefill 10420000)
  else()
    set(prefill 0)
  endif()
  set(attempt 0)
  while(TRUE)
    file(REMOVE_RECURSE ${WORK})
    file(MAKE_DIRECTORY ${WORK})
    execute_process(COMMAND ${EMULATOR} ${PROGRAM} logs 4 ${prefill}
                    WORKING_DIRECTORY ${WORK}
                    RESULT_VARIABLE result
                    OUTPUT_VARIABLE out
                    ERROR_VARIABLE err
                    TIMEOUT 20)
    if(result EQUAL 0)
      break()
    endif()
    set(emulator_crash FALSE)
    set(faulting_thread "")
    if(EMULATOR AND (result STREQUAL "Subprocess killed" OR result MATCHES "timeout") AND
       out MATCHES "main thread ([0-9a-f]+)")
      set(main_thread ${CMAKE_MATCH_1})
      # Wine's exception machinery at work on a thread other than the main
      # one (a normal run traces only the worker's start, setjmp3).
      string(SUBSTRING "${err}" 0 200000 err_start)
      string(REGEX MATCHALL "[0-9a-f][0-9a-f][0-9a-f][0-9a-f]:trace:seh:[A-Za-z_]+"
             traces "${err_start}")
      foreach(trace ${traces})
        string(SUBSTRING "${trace}" 0 4 thread)
        if(NOT thread STREQUAL main_thread AND NOT trace MATCHES "setjmp3$")
          set(emulator_crash TRUE)
          set(faulting_thread ${thread})
          break()
        endif()
      endforeach()
    endif()
    if(NOT emulator_crash OR attempt EQUAL 2)
      string(SUBSTRING "${err}" 0 4000 err_head)
      message(FATAL_ERROR "run ${run}: exit_while_logging ended with ${result}\n${out}${err_head}")
    endif()
    math(EXPR attempt "${attempt} + 1")
    math(EXPR emulator_crashes "${emulator_crashes} + 1")
    message(STATUS "run ${run}: ${result}, wine's exception handling on thread "
                   "${faulting_thread} it was ending; run again")
  endwhile()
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
               "(${other_thread_waits} waits of threads still ending, "
               "${emulator_crashes} runs again after wine's exception handling on an ending thread)")
