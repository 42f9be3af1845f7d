#include "core/cache/utf8.h"

#include <cstddef>
#include <cstdint>

namespace mirelon::core {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The well-formed sequences of the Unicode standard (table 3-7): the lead
// byte fixes the length and the range of the second byte; every later byte
// is 80..BF. The narrow second-byte ranges exclude overlong forms, the
// surrogates (ED A0..BF) and code points above U+10FFFF.
struct LeadRule {
  std::size_t length;  // 0: never a lead byte
  std::uint8_t second_low;
  std::uint8_t second_high;
};

constexpr LeadRule rule_for(std::uint8_t lead) noexcept {
  if (lead < 0x80) return {1, 0, 0};
  if (lead < 0xC2) return {0, 0, 0};
  if (lead < 0xE0) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead < 0xF0) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead < 0xF4) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<std::uint8_t>(bytes[i]);
    const LeadRule rule = rule_for(lead);
    if (rule.length == 1) {
      out.push_back(bytes[i]);
      ++i;
      continue;
    }
    if (rule.length == 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    // Take continuation bytes while they can still extend a well-formed
    // sequence; what was taken is the maximal subpart.
    std::size_t taken = 1;
    while (taken < rule.length && i + taken < bytes.size()) {
      const auto next = static_cast<std::uint8_t>(bytes[i + taken]);
      const bool fits = taken == 1 ? (next >= rule.second_low && next <= rule.second_high)
                                   : (next >= 0x80 && next <= 0xBF);
      if (!fits) break;
      ++taken;
    }
    if (taken == rule.length) {
      out.append(bytes.substr(i, taken));
    } else {
      out.append(kReplacement);
    }
    i += taken;
  }
  return out;
}

}  // namespace mirelon::core
