#pragma once
// The status of an HTTP answer's status line.

#include <string_view>

namespace mirelon::core {

// "HTTP/1.1 206 Partial Content" -> 206; 0 when unreadable.
inline int http_status_of(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  int status = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    status = status * 10 + (line[i] - '0');
  }
  return status;
}

}  // namespace mirelon::core
