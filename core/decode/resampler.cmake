# The FFT rate converter over FFTW (single precision) and StemResampler.
target_sources(mirelon_core_decode PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fft_plan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fft_rate_converter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stem_resampler.cpp
)
target_link_libraries(mirelon_core_decode PUBLIC PkgConfig::FFTW3F fmt::fmt)
