# In a cross build the test programs run under an emulator (Wine for the
# Windows build), whose start-up costs more than most tests: each program
# runs once as one CTest test, its filter and properties kept, instead of one
# emulator start per test case.
function(gtest_discover_tests target)
  cmake_parse_arguments(arg "" "DISCOVERY_TIMEOUT;TEST_FILTER" "PROPERTIES" ${ARGN})
  set(name ${target})
  set(args)
  if(arg_TEST_FILTER)
    string(REGEX REPLACE "^-" "except_" suffix "${arg_TEST_FILTER}")
    string(REGEX REPLACE "[^A-Za-z0-9]+" "_" suffix "_${suffix}")
    string(APPEND name "${suffix}")
    set(args "--gtest_filter=${arg_TEST_FILTER}")
  endif()
  add_test(NAME ${name} COMMAND ${target} ${args})
  if(arg_PROPERTIES)
    set_tests_properties(${name} PROPERTIES ${arg_PROPERTIES})
  endif()
endfunction()
