#pragma once
// The head of an HTTP answer as the download logic reads it. Header values
// are the bytes the server sent, with the optional whitespace around them
// removed; nothing else is interpreted here.

#include <cstdint>
#include <optional>
#include <string>

namespace mirelon::core {

struct AnswerHead {
  int status = 0;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  std::optional<std::string> content_range;
  // The body's length when the answer states it (Content-Length without a
  // transfer coding); none for chunked or close-delimited bodies.
  std::optional<std::uint64_t> content_length;
};

}  // namespace mirelon::core
