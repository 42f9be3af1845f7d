# cmake -DEXECUTABLE=<test executable> -DDISCOVERED=<count>|none -P MirelonCheckListing.cmake
#
# Run by CTest as the test "<target>.listing": lists the executable's cases
# again and fails unless CTest discovered every one of them, so that cases
# dropped on the way (a listing file cut short by a discovery that was
# interrupted or ran beside another) fail the run instead of vanishing.
execute_process(
  COMMAND "${EXECUTABLE}" --gtest_list_tests
  TIMEOUT 300
  OUTPUT_VARIABLE output
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed: ${result}")
endif()
# Case lines are indented; suite lines are not.
string(REGEX MATCHALL "\n  [^\n]+" cases "\n${output}")
list(LENGTH cases listed)
if(NOT listed EQUAL DISCOVERED)
  if(DISCOVERED STREQUAL "none")
    set(DISCOVERED "only part of them (the list CTest read was cut short)")
  endif()
  message(FATAL_ERROR
    "${EXECUTABLE} lists ${listed} cases but CTest discovered ${DISCOVERED}; "
    "delete its *_tests.cmake files in the build folder and run ctest again")
endif()
message(STATUS "${listed} cases listed, ${DISCOVERED} discovered")
