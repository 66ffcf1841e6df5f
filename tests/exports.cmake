# The shared library exports the public interface and nothing internal.
# Included from tests/CMakeLists.txt it registers the test; run with
# `cmake -DNM=... -DLIBRARY=... -P exports.cmake` it is the check itself.

if(CMAKE_SCRIPT_MODE_FILE)
  # A shared object lists its exports as dynamic symbols; a Windows import
  # library (IMPORT_LIBRARY) lists the DLL's exports as its own symbols.
  if(IMPORT_LIBRARY)
    set(flags -C)
  else()
    set(flags -DC)
  endif()
  execute_process(COMMAND ${NM} ${flags} --defined-only ${LIBRARY}
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${status}")
  endif()

  set(required
    "nolt::sinker::~sinker()"
    "nolt::logger::logger()"
    "nolt::logger::~logger()"
    "nolt::logger::set_minlevel(int)"
    "nolt::logger::set_logpath(char const*)"
    "nolt::logger::add_sinker(nolt::sinker*)"
    "nolt::logger::dispatch("
    "nolt::nolt_string[abi:cxx11](int, char const*, int, char const*, ...)"
    "nolt::nolt_string[abi:cxx11](int, char const*, int, wchar_t const*, ...)"
    "nolt::nolt_add_featureinfo[abi:cxx11](int, char const*)"
    "nolt::nolt_add_featureinfo[abi:cxx11](int, wchar_t const*)"
    "nolt::nolt_init(char const*, int)"
    "nolt::library_version()"
    "nolt::consolesinker::consolesinker("
    "nolt::consolesinker::write_with_level("
    "nolt::filesinker::filesinker(wchar_t const*, wchar_t const*)"
    "nolt::filesinker::write("
    "CLog::CLog("
    "CLog::info(wchar_t const*, ...)"
    "CLog::log_printf(int, wchar_t const*, nolt::printf_args const&)"
    "nolt::detail::format_line[abi:cxx11](int, char const*, nolt::printf_args const&)"
    "nolt::detail::format_line[abi:cxx11](int, wchar_t const*, nolt::printf_args const&)"
    "CLog::SetPriority(int)"
    "CLogAble::CLogAble()"
    "CLogAble::setLoggerEx(boost::shared_ptr<CLog>&)")
  # GCC exports no typeinfo from a DLL: type matching across modules compares
  # type names there.
  if(NOT IMPORT_LIBRARY)
    list(APPEND required "typeinfo for nolt::sinker" "typeinfo for nolt::logger")
  endif()
  set(forbidden
    "ansi_to_wide"
    "wide_to_ansi"
    "truncate_to_narrow"
    "nolt::platform::"
    "nolt::write_prefix"
    "nolt::format_timestamp"
    "nolt::make_thread_tag"
    "nolt::has_n_conversion"
    "nolt::format_message")

  set(problems "")
  foreach(symbol IN LISTS required)
    string(FIND "${symbols}" "${symbol}" at)
    if(at EQUAL -1)
      string(APPEND problems "  missing: ${symbol}\n")
    endif()
  endforeach()
  foreach(symbol IN LISTS forbidden)
    string(FIND "${symbols}" "${symbol}" at)
    if(NOT at EQUAL -1)
      string(APPEND problems "  exported but internal: ${symbol}\n")
    endif()
  endforeach()
  if(problems)
    message(FATAL_ERROR "Dynamic symbols of ${LIBRARY}:\n${problems}")
  endif()
  return()
endif()

get_target_property(nolt_exports_type nolt TYPE)
if(NOT nolt_exports_type STREQUAL "SHARED_LIBRARY")
  # A static library exports nothing of its own.
elseif(CMAKE_NM AND WIN32)
  add_test(NAME exports
           COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DIMPORT_LIBRARY=ON
                   -DLIBRARY=$<TARGET_LINKER_FILE:nolt> -P ${CMAKE_CURRENT_LIST_FILE})
elseif(CMAKE_NM)
  add_test(NAME exports
           COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:nolt>
                   -P ${CMAKE_CURRENT_LIST_FILE})
endif()
