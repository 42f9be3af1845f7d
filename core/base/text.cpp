/*
 * Prepares outside text for diagnostics: escape_for_log rewrites control bytes one byte at a time,
 * and quoted_part cuts a value after a count of characters, repairs its UTF-8 and marks a cut with
 * an ellipsis.
 */
#include "core/base/text.h"

#include "core/base/utf8.h"

namespace mirelon::core {

std::string escape_for_log(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default:
        // Bytes from 0x80 up pass unchanged, so multibyte UTF-8 survives; byte 0x1b becomes \x1b,
        // high nibble first, then low.
        if (byte < 0x20 || byte == 0x7f) {
          out += "\\x";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xf];
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string quoted_part(std::string_view value) {
  static constexpr std::string_view kEllipsis = "\u2026";
  const std::size_t cut = utf8_prefix_size(value, kQuotedValueCharacters);
  std::string out = to_valid_utf8(value.substr(0, cut));
  if (cut < value.size()) out += kEllipsis;
  return out;
}

}  // namespace mirelon::core
