# Cross-compiles for 32-bit Windows with the mingw-w64 toolchain
# (i686-w64-mingw32). The -posix compilers provide std::thread and std::mutex.
# Programs and DLLs share one GCC runtime (libgcc_s_dw2-1.dll, libstdc++-6.dll,
# libwinpthread-1.dll): an exception thrown in one module unwinds through the
# frames of another only with one unwinder in the process, as one C++ runtime
# DLL is needed with MSVC. Ship those DLLs beside the program or put their
# directories on its search path (scripts/windows.sh does so for the tests).
#
# Pass -DCMAKE_FIND_ROOT_PATH=<prefix> for the prefix that holds Boost and
# GoogleTest built for the target; set CMAKE_CROSSCOMPILING_EMULATOR=wine to
# run the test programs on Linux.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(NOLT_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${NOLT_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NOLT_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${NOLT_MINGW_TRIPLE}-windres)

# 64-bit time_t, as MSVC has it: the runtime's local-time conversion then
# covers dates past 2038. Boost must be built with the same flag. struct
# timespec keeps the 32-bit form the MinGW runtime DLLs take (see the header):
# with the flag alone, std::this_thread::sleep_for returned at once.
set(NOLT_MINGW_FLAGS "-D__MINGW_USE_VC2005_COMPAT -include \"${CMAKE_CURRENT_LIST_DIR}/mingw-w64-time32.h\"")
set(CMAKE_C_FLAGS_INIT "${NOLT_MINGW_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${NOLT_MINGW_FLAGS}")

# Headers, libraries and packages come from the target prefix only; build tools
# come from the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
