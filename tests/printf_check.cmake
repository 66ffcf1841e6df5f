# Under C++20 a literal format that does not fit its arguments is a compile
# error, and one that fits compiles cleanly. Only where the compiler has
# consteval (checked by the sources themselves).
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-std=c++20 nolt_has_cxx20)
if(nolt_has_cxx20 AND NOT CMAKE_CROSSCOMPILING)
  add_library(nolt_printf_check_fitting OBJECT ${CMAKE_CURRENT_LIST_DIR}/printf_check/fitting_calls.cpp)
  set_target_properties(nolt_printf_check_fitting PROPERTIES CXX_STANDARD 20)
  target_link_libraries(nolt_printf_check_fitting PRIVATE nolt::nolt nolt_warnings)

  foreach(misfit 1 2 3 4)
    add_test(NAME printf_check.misfit_${misfit}
             COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only -DMISFIT=${misfit}
                     -I${PROJECT_SOURCE_DIR}/include
                     ${CMAKE_CURRENT_LIST_DIR}/printf_check/misfits.cpp)
    set_tests_properties(printf_check.misfit_${misfit} PROPERTIES
                         PASS_REGULAR_EXPRESSION "printf_format_does_not_fit_its_arguments"
                         SKIP_REGULAR_EXPRESSION "nolt-format-check-unavailable")
  endforeach()
endif()
