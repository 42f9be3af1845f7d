# decode_stem over FFmpeg, the MP4 box reader, the stereo fold, the sinks.
mirelon_add_test(mirelon_tests_core_decode_decoder
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/decode_pipeline_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/decode_stem_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/decode_stem_failures_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/decode_stem_priming_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mp4_boxes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/opened_decoders_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sample_sink_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stereo_fold_test.cpp
  LIBS mirelon_core_decode mirelon_test_audio)
mirelon_add_test(mirelon_tests_core_decode_decoder_threaded
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decode_stem_threaded_test.cpp
  LIBS mirelon_core_decode mirelon_test_audio
  THREADED)
