#pragma once
// HTTP header names and tokens compare without regard to ASCII case.

#include <algorithm>
#include <string_view>

namespace mirelon::core {

inline bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace mirelon::core
