/*
 * Decodes percent escapes in one left-to-right pass into raw bytes, then repairs those bytes into
 * valid UTF-8.
 */
#include "core/cache/percent_decode.h"

#include "core/base/utf8.h"

namespace mirelon::core {
namespace {

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // In "%%41" the first '%' is followed by '%', not a hex digit, so it is copied and the scan
    // resumes at the second '%', which decodes "%41" to 'A'.
    if (text[i] == '%' && text.size() - i >= 3) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 3;
        continue;
      }
    }
    bytes.push_back(text[i]);
    ++i;
  }
  return to_valid_utf8(bytes);
}

}  // namespace mirelon::core
