# Build options shared by every target.
option(MIRELON_BUILD_TESTS "Build the tests" ON)
option(MIRELON_BUILD_BENCHMARKS "Build the benchmarks" ON)
option(MIRELON_WERROR "Treat warnings as errors" OFF)
option(MIRELON_ONLY_THREADED_TESTS "Build only the tests marked THREADED (the ThreadSanitizer build)" OFF)
option(MIRELON_FUZZ "Build the libFuzzer targets (clang only)" OFF)
set(MIRELON_SANITIZE "" CACHE STRING "Sanitizers: empty, 'address;undefined' or 'thread'")
option(MIRELON_UNITY_BUILD "Compile each target's sources in batches (unity build)" ON)

# The sanitizer builds in CI spend most of their time parsing GoogleTest and
# nlohmann-json again for every test file; compiling each target's sources in
# batches parses those headers once per batch, which keeps CI within its time.
if(MIRELON_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 16)
endif()

# A fused multiply-add changes the exact values that the mixer and the
# conversions promise, so contraction is off in every build type.
add_compile_options(-Wall -Wextra -ffp-contract=off)
if(MIRELON_WERROR)
  add_compile_options(-Werror)
endif()

if(MIRELON_SANITIZE)
  list(JOIN MIRELON_SANITIZE "," _mirelon_sanitizers)
  add_compile_options(-fsanitize=${_mirelon_sanitizers} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${_mirelon_sanitizers})
endif()

if(MIRELON_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "MIRELON_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
