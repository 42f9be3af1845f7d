# The FFT rate converter over FFTW (single precision) and StemResampler.
target_sources(mirelon_core_decode PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fft_plan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fft_rate_converter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fft_search_process.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stem_resampler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usual_conversions.cpp
)
target_link_libraries(mirelon_core_decode PUBLIC PkgConfig::FFTW3F fmt::fmt)
# The converter's per-bin loops run for every block of every stem: let GCC
# vectorise loops whose length is known only at run time (at -O2 it does so
# only for lengths it can see).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/fft_rate_converter.cpp
    PROPERTIES COMPILE_OPTIONS "-fvect-cost-model=dynamic")
endif()
