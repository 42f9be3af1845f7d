#include "core/decode/ffmpeg_error.h"

#include <fmt/format.h>

extern "C" {
#include <libavutil/error.h>
}

namespace mirelon::core {

std::string ffmpeg_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, text, sizeof text) < 0 || text[0] == '\0') {
    return fmt::format("error {}", code);
  }
  return text;
}

}  // namespace mirelon::core
