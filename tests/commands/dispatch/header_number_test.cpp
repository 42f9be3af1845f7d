/*
 * The test runs parse_header_u32 and parse_header_u64 over one table of texts. Each accepts an
 * optional single plus followed only by ASCII decimal digits, with any number of leading zeros, as
 * long as the value fits its width. Blanks, any minus sign including -0, points, exponents,
 * letters, hex, percent escapes, an empty text or an embedded NUL give no value.
 */
#include "commands/dispatch/header_number.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace mirelon::commands {
namespace {

// Both expected columns are 64-bit optionals, so one literal serves either width.
struct NumberCase {
  std::string text;
  std::optional<std::uint64_t> u32;  // none: not a 32-bit number
  std::optional<std::uint64_t> u64;  // none: not a 64-bit number
};

TEST(HeaderNumber, OptionalPlusThenDigitsThatFit) {
  const NumberCase cases[] = {
      {"48000", 48000, 48000},
      {"+48000", 48000, 48000},
      {"048000", 48000, 48000},
      {"0", 0, 0},
      {"+0", 0, 0},
      {"0000", 0, 0},
      {"4294967295", 4294967295u, 4294967295u},
      {"4294967296", std::nullopt, 4294967296u},
      {"18446744073709551615", std::nullopt, 18446744073709551615u},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"99999999999999999999", std::nullopt, std::nullopt},
      {"000000000000000000000000001", 1, 1},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"++1", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {"-0", std::nullopt, std::nullopt},
      {"1-", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"48k", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"%37", std::nullopt, std::nullopt},
      {std::string("7\0", 2), std::nullopt, std::nullopt},
  };
  for (const NumberCase& c : cases) {
    const std::optional<std::uint32_t> u32 = parse_header_u32(c.text);
    const std::optional<std::uint64_t> u64 = parse_header_u64(c.text);
    // The u32 result is compared by presence and then by value, since its optional type differs
    // from the column's.
    EXPECT_EQ(u32.has_value(), c.u32.has_value()) << '"' << c.text << '"';
    if (u32 && c.u32) {
      EXPECT_EQ(*u32, *c.u32) << c.text;
    }
    EXPECT_EQ(u64, c.u64) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace mirelon::commands
