/*
 * Turns FFmpeg error codes into text and into Error values, marking FFmpeg's ENOMEM as OutOfMemory
 * and every other code as Failed.
 */
#include "core/decode/ffmpeg_error.h"

#include <cerrno>

#include <fmt/format.h>

extern "C" {
#include <libavutil/error.h>
}

namespace mirelon::core {

std::string ffmpeg_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  // When the lookup fails or gives an empty text, the bare number is answered instead, so the text
  // is never empty.
  if (av_strerror(code, text, sizeof text) < 0 || text[0] == '\0') {
    return fmt::format("error {}", code);
  }
  return text;
}

Error ffmpeg_error(std::string_view prefix, int code) {
  return Error{std::string(prefix) + ffmpeg_error_text(code),
               code == AVERROR(ENOMEM) ? ErrorCode::OutOfMemory : ErrorCode::Failed};
}

}  // namespace mirelon::core
