/*
 * Matches header names in any ASCII case and looks up the first header of a name, giving none when
 * its value holds a byte other than tab or 0x20..0x7E.
 */
#include "shell/api/headers.h"

#include <algorithm>

namespace mirelon::shell {
namespace {

unsigned char ascii_lower(unsigned char c) {
  // Only ASCII letters fold; bytes from 0x80 up stay as they are, so such names match only byte
  // for byte.
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool usable_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
  });
}

}  // namespace

bool same_header_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(static_cast<unsigned char>(x)) ==
                  ascii_lower(static_cast<unsigned char>(y));
         });
}

std::optional<std::string_view> Headers::find(std::string_view name) const {
  for (const Header& header : headers_) {
    if (!same_header_name(header.name, name)) continue;
    // A first match with an unusable value ends the search; a later header of the same name is
    // never tried.
    if (!usable_value(header.value)) return std::nullopt;
    return std::string_view(header.value);
  }
  return std::nullopt;
}

}  // namespace mirelon::shell
