#pragma once
// FFmpeg's error codes as text, the one place that turns them into words.

#include <string>

namespace mirelon::core {

// av_strerror's text for an AVERROR code ("Invalid data found when processing
// input"); never empty.
std::string ffmpeg_error_text(int code);

}  // namespace mirelon::core
