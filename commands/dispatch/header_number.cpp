/*
 * Parses an optional '+' and decimal digits into a 32- or 64-bit unsigned value, refusing any
 * other byte or overflow.
 */
#include "commands/dispatch/header_number.h"

#include <limits>

namespace mirelon::commands {
namespace {

template <class T>
std::optional<T> parse_unsigned(std::string_view text) noexcept {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const T digit = static_cast<T>(c - '0');
    // Tests for room before multiplying. Example for 32 bits: after 429496729, digit 5 passes
    // (4294967290 / 10 = 429496729) but digit 6 fails (4294967289 / 10 = 429496728).
    if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::nullopt;
    value = static_cast<T>(value * 10 + digit);
  }
  return value;
}

}  // namespace

std::optional<std::uint32_t> parse_header_u32(std::string_view text) noexcept {
  return parse_unsigned<std::uint32_t>(text);
}

std::optional<std::uint64_t> parse_header_u64(std::string_view text) noexcept {
  return parse_unsigned<std::uint64_t>(text);
}

}  // namespace mirelon::commands
