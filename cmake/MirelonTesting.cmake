# mirelon_add_test(<target> SOURCES ... [LIBS ...] [THREADED])
#
# One GoogleTest executable whose cases CTest discovers at test time, each
# run as a process of its own; with MIRELON_TEST_PER_CASE off (CI), one CTest
# test per executable instead, which spares the sanitizer builds hundreds of
# process start-ups.
# THREADED marks tests of threaded code: CI runs them again in a
# ThreadSanitizer build (ctest -L threaded), and the target joins
# mirelon_threaded_tests so that build can compile only them.
include(GoogleTest)
option(MIRELON_TEST_PER_CASE "One CTest test per GoogleTest case (off: one per executable)" ON)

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
  set(properties LABELS "${labels}" ENVIRONMENT "MIRELON_FFT_PLANNING=estimate")
  if(MIRELON_TEST_PER_CASE)
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES ${properties} TIMEOUT 300
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  else()
    add_test(NAME ${target} COMMAND ${target} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${target} PROPERTIES ${properties} TIMEOUT 900)
  endif()
endfunction()
