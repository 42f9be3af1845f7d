#pragma once
// FFmpeg's error codes as text, the one place that turns them into words.

#include <string>
#include <string_view>

#include "core/base/result.h"

namespace mirelon::core {

// av_strerror's text for an AVERROR code ("Invalid data found when processing
// input"); never empty.
std::string ffmpeg_error_text(int code);

// `prefix` and the code's text ("probe: Cannot allocate memory"), an
// OutOfMemory error for FFmpeg's ENOMEM: the file may be sound.
Error ffmpeg_error(std::string_view prefix, int code);

}  // namespace mirelon::core
