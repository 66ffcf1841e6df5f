# The file sink must address the same files whatever the locale environment:
# run its non-ASCII path test with LANG unset, LANG=C and LANG naming a locale
# that is not installed. Not on Windows: the locale variables mean nothing to
# Windows programs, and under wine they also choose the character set of host
# file names, in which the name then cannot be created at all.
if(NOT WIN32)
set(nolt_locale_variants
  "unset|LANG=unset:"
  "c|LANG=set:C"
  "missing|LANG=set:xx_NOWHERE.UTF-8")
foreach(variant ${nolt_locale_variants})
  string(REPLACE "|" ";" parts "${variant}")
  list(GET parts 0 label)
  list(GET parts 1 lang)
  add_test(NAME filesinker_locale.${label}
           COMMAND filesinker_test --gtest_filter=filesinker_locale.*)
  set_tests_properties(filesinker_locale.${label} PROPERTIES
    ENVIRONMENT "TZ=${NOLT_TEST_TZ}"
    ENVIRONMENT_MODIFICATION "${lang};LC_ALL=unset:;LC_CTYPE=unset:;LANGUAGE=unset:")
endforeach()
endif()
