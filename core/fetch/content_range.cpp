/*
 * Checks the Content-Range header of a 206 answer to a resume. check_content_range blanks a value
 * holding bytes other than tab and printable ASCII, then parse trims it, requires the unit "bytes"
 * in any case, splits at '/' and '-', and reads only the start and the total. A missing or
 * unparsable header, or one whose start differs from the resume offset, fails with the header
 * quoted; a stated total unlike the expected one fails too; otherwise the stated total is
 * answered.
 */
#include "core/fetch/content_range.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "core/fetch/ascii_case.h"

namespace mirelon::core {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// A decimal unsigned 64-bit number, a leading '+' allowed.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Stops before the value would pass UINT64_MAX: "18446744073709551615" is read,
    // "18446744073709551616" is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

struct StatedRange {
  std::uint64_t start = 0;
  std::optional<std::uint64_t> total;
};

// "bytes <start>-<anything>/<total or *>"; the end of the range is not read.
std::optional<StatedRange> parse(std::string_view value) {
  value = trim(value);
  const auto space = std::find_if(value.begin(), value.end(), is_space);
  // A value without whitespace, such as "bytes", has no unit apart from its range and is refused.
  if (space == value.end()) return std::nullopt;
  const auto unit_length = static_cast<std::size_t>(space - value.begin());
  if (!equals_ignoring_case(value.substr(0, unit_length), "bytes")) return std::nullopt;

  const std::string_view rest = trim(value.substr(unit_length));
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view range = rest.substr(0, slash);
  const std::string_view total = trim(rest.substr(slash + 1));
  const std::size_t dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;

  StatedRange stated;
  const auto start = parse_u64(trim(range.substr(0, dash)));
  if (!start) return std::nullopt;
  stated.start = *start;
  // "*" states no length, so the total stays empty and the answer is still accepted.
  if (total != "*") {
    stated.total = parse_u64(total);
    if (!stated.total) return std::nullopt;
  }
  return stated;
}

}  // namespace

Result<std::optional<std::uint64_t>> check_content_range(const std::optional<std::string>& content_range,
                                                        std::uint64_t resume_offset,
                                                        std::optional<std::uint64_t> expected_total) {
  std::string_view value = content_range ? std::string_view(*content_range) : std::string_view();
  const bool readable = std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 32 && byte <= 126);
  });
  // Unreadable bytes count as a missing header, so the failure text never quotes them.
  if (!readable) value = {};

  const std::optional<StatedRange> stated = parse(value);
  // Resuming at 1000, "bytes 1000-1999/2000" passes with total 2000, while "bytes 0-1999/2000"
  // fails.
  if (!stated || stated->start != resume_offset) {
    const std::string_view shown = value.empty() ? std::string_view("without a Content-Range") : value;
    return fail(fmt::format("resume asked bytes={}- and was answered {}", resume_offset, shown));
  }
  // Compared only when both totals are known; an answer of "*" passes whatever was expected.
  if (expected_total && stated->total && *stated->total != *expected_total) {
    return fail(fmt::format("resume asked bytes={}- of {} bytes and was answered {}", resume_offset,
                            *expected_total, value));
  }
  return stated->total;
}

}  // namespace mirelon::core
