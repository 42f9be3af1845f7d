# mirelon_add_test(<target> SOURCES ... [LIBS ...] [THREADED])
#
# One GoogleTest executable whose cases CTest discovers at test time, each
# run as a process of its own; with MIRELON_TEST_PER_CASE off (CI), one CTest
# test per executable instead, which spares the sanitizer builds hundreds of
# process start-ups. Per case, "<target>.listing" checks that no case of the
# executable went missing between its listing and the run.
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
    # CTest lists the cases before it runs any (PRE_TEST). A listing that
    # fails or runs past its limit is an error that ends the whole run
    # (CTest exits with 8 having run nothing); the limit is far above the
    # milliseconds a listing takes, so a loaded machine does not reach it.
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES ${properties} TIMEOUT 300
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    # And a test of its own that fails unless every case listed was
    # discovered (cmake/MirelonCheckListing.cmake); it reads the count
    # after the discovery above, in the same CTest run.
    set(listing "${CMAKE_CURRENT_BINARY_DIR}/${target}_listing.cmake")
    file(GENERATE OUTPUT "${listing}" CONTENT
"if(EXISTS \"$<TARGET_FILE:${target}>\")
  # The discovery writes the list last: none means its file was cut short.
  set(discovered none)
  if(DEFINED ${target}_TESTS)
    list(LENGTH ${target}_TESTS discovered)
  endif()
  add_test([==[${target}.listing]==] \"${CMAKE_COMMAND}\" \"-DEXECUTABLE=$<TARGET_FILE:${target}>\"
           \"-DDISCOVERED=\${discovered}\" -P \"${PROJECT_SOURCE_DIR}/cmake/MirelonCheckListing.cmake\")
  set_tests_properties([==[${target}.listing]==] PROPERTIES LABELS \"${labels}\" TIMEOUT 300)
endif()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${listing}")
  else()
    add_test(NAME ${target} COMMAND ${target} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${target} PROPERTIES ${properties} TIMEOUT 900)
  endif()
endfunction()
