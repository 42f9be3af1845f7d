# StemResampler, its FFT rate converter, the planner's wisdom file and the
# start-up planning beside the loads.
mirelon_add_test(mirelon_tests_core_decode_resampler
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fft_wisdom_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stem_resampler_test.cpp
  LIBS mirelon_core_decode)
mirelon_add_test(mirelon_tests_core_decode_resampler_threaded
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fft_planning_threaded_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stem_resampler_threaded_test.cpp
  LIBS mirelon_core_decode
  THREADED)
