#include "core/base/utf8.h"

#include <cstddef>
#include <cstdint>

namespace mirelon::core {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// How many bytes of a well-formed sequence start at `at`, or 0 when none
// does; `prefix` then tells how many bytes form the maximal ill-formed
// subsequence to replace (at least 1).
struct Sequence {
  std::size_t length;
  std::size_t prefix;
};

Sequence scan_sequence(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) return {1, 1};

  std::size_t length = 0;
  // The second byte's range is narrower after some leads: that is what rules
  // out overlong forms, surrogates and code points above U+10FFFF.
  std::uint8_t second_low = 0x80;
  std::uint8_t second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return {0, 1};
  }

  std::size_t taken = 1;
  while (taken < length) {
    if (at + taken >= text.size()) return {0, taken};
    const std::uint8_t next = byte(at + taken);
    const std::uint8_t low = taken == 1 ? second_low : std::uint8_t{0x80};
    const std::uint8_t high = taken == 1 ? second_high : std::uint8_t{0xBF};
    if (next < low || next > high) return {0, taken};
    ++taken;
  }
  return {length, length};
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Sequence sequence = scan_sequence(text, at);
    if (sequence.length == 0) return false;
    at += sequence.length;
  }
  return true;
}

std::size_t utf8_prefix_size(std::string_view text, std::size_t characters) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < characters && at < text.size(); ++n) {
    const Sequence sequence = scan_sequence(text, at);
    at += sequence.length != 0 ? sequence.length : sequence.prefix;
  }
  return at;
}

std::string to_valid_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t at = 0; at < text.size();) {
    const Sequence sequence = scan_sequence(text, at);
    if (sequence.length == 0) {
      out += kReplacementCharacter;
      at += sequence.prefix;
    } else {
      out.append(text.substr(at, sequence.length));
      at += sequence.length;
    }
  }
  return out;
}

}  // namespace mirelon::core
