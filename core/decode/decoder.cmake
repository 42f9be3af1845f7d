# decode_stem over FFmpeg (libavformat, libavcodec, libavutil), the MP4 box
# reader, and the in-memory SampleSink.
target_sources(mirelon_core_decode PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/container_time.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decode_pipeline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decode_stem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ffmpeg_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame_ceiling.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mp4_boxes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sample_sink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stem_decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stem_demuxer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stereo_fold.cpp
)
target_link_libraries(mirelon_core_decode PUBLIC PkgConfig::FFMPEG fmt::fmt)
