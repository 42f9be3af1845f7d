#include "core/fetch/validators.h"

#include <algorithm>

namespace mirelon::core {
namespace {

// Only such bytes may travel back in a request header: no line breaks, no
// control bytes that could start a header of their own.
bool is_header_safe(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 32 && byte <= 126);
  });
}

}  // namespace

std::optional<std::string> strong_etag(const std::optional<std::string>& etag) {
  if (!etag || !is_header_safe(*etag) || etag->starts_with("W/")) return std::nullopt;
  return etag;
}

std::optional<std::string> resume_validator(const AnswerHead& head) {
  if (head.etag) return strong_etag(head.etag);
  if (head.last_modified && is_header_safe(*head.last_modified)) return head.last_modified;
  return std::nullopt;
}

}  // namespace mirelon::core
