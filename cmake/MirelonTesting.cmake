# mirelon_add_test(<target> SOURCES ... [LIBS ...] [THREADED])
#
# One GoogleTest executable whose cases CTest discovers at test time.
# THREADED marks tests of threaded code: CI runs them again in a
# ThreadSanitizer build (ctest -L threaded), and the target joins
# mirelon_threaded_tests so that build can compile only them.
include(GoogleTest)

if(NOT TARGET mirelon_threaded_tests)
  add_custom_target(mirelon_threaded_tests)
endif()

function(mirelon_add_test target)
  cmake_parse_arguments(ARG "THREADED" "" "SOURCES;LIBS" ${ARGN})
  if(MIRELON_ONLY_THREADED_TESTS AND NOT ARG_THREADED)
    return()
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} mirelon_test_support GTest::gtest GTest::gmock)
  set(labels unit)
  if(ARG_THREADED)
    set(labels threaded)
    add_dependencies(mirelon_threaded_tests ${target})
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${labels}" TIMEOUT 300
               ENVIRONMENT "MIRELON_FFT_PLANNING=estimate"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
