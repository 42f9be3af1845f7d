/*
 * Splits a raw request head into method, target, version, query-free path and name-value header
 * pairs, and looks headers up by name ignoring case; content_length_of reads the decimal length
 * through header(). Header lines never make parsing fail: lines without a colon are skipped, and
 * only a request line lacking two separate spaces gives none.
 */
#include "tests/support/http/request_head.h"

#include "core/fetch/ascii_case.h"

namespace mirelon::test {
namespace {

// Only spaces and tabs are trimmed, at both ends.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The path of an origin-form ("/a?b") or absolute-form ("http://h/a?b")
// target, without its query.
std::string path_of(std::string_view target) {
  if (const std::size_t scheme = target.find("://"); scheme != std::string_view::npos && !target.starts_with("/")) {
    const std::size_t slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  // Cut at the first '?'; with none, find gives npos and the whole target is kept.
  return std::string(target.substr(0, target.find('?')));
}

}  // namespace

// With duplicate names the first one in arrival order wins.
std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (core::equals_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

std::optional<HttpRequest> parse_request_head(std::string_view head) {
  HttpRequest request;
  // Without any CRLF the whole head is the request line and the header loop never runs.
  std::size_t line_end = head.find("\r\n");
  const std::string_view first = head.substr(0, line_end);
  const std::size_t space1 = first.find(' ');
  const std::size_t space2 = first.rfind(' ');
  if (space1 == std::string_view::npos || space2 == space1) return std::nullopt;
  request.method = first.substr(0, space1);
  request.target = first.substr(space1 + 1, space2 - space1 - 1);
  request.version = first.substr(space2 + 1);
  request.path = path_of(request.target);
  while (line_end != std::string_view::npos) {
    // Each pass starts just past the previous CRLF; the last line runs to the end of the head, and
    // a trailing CRLF yields an empty line that is skipped.
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, line_end - start);
    const std::size_t colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) continue;
    // The name is kept as sent; only the value is trimmed.
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1))));
  }
  return request;
}

std::optional<std::uint64_t> content_length_of(const HttpRequest& request) {
  const std::optional<std::string> value = request.header("content-length");
  // At most 19 digits, so the value stays below 10^19 and cannot overflow 64 bits; signs, blanks
  // and empty values give none.
  if (!value || value->empty() || value->size() > 19) return std::nullopt;
  std::uint64_t length = 0;
  for (const char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    // "42" goes 0, 4, 42.
    length = length * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return length;
}

}  // namespace mirelon::test
