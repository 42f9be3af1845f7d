/*
 * Checks read_json<T> and describe_json_value: which JSON values each target type accepts, the
 * exact failure text for each one it rejects, the values a successful read yields, and how a found
 * value is described inside such a text. Most tables go through check_cases from read_outcome.h,
 * which parses each JSON text, reads it as the row's type and compares "ok" or the failure text. A
 * failure text names the value found and then the type expected, so the description tests at the
 * end cover the first half of every such message.
 */
#include "commands/records/json_read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/commands/records/read_outcome.h"

namespace mirelon::commands {
namespace {

using records_test::check_cases;
using records_test::read_outcome;
using Text = std::string;
using Texts = std::vector<std::string>;
using OptionalText = std::optional<std::string>;
using OptionalNumber = std::optional<double>;

// A rejected scalar is shown with its value (integer `5`, string "true"), while null, a sequence
// and a map are named by kind alone; an empty string is still a string and reads fine.
TEST(JsonRead, TextAndBoolean) {
  check_cases({
      {read_outcome<Text>, R"("abc")", "ok"},
      {read_outcome<Text>, R"("")", "ok"},
      {read_outcome<Text>, "5", "invalid type: integer `5`, expected a string"},
      {read_outcome<Text>, "-5", "invalid type: integer `-5`, expected a string"},
      {read_outcome<Text>, "1.5", "invalid type: floating point `1.5`, expected a string"},
      {read_outcome<Text>, "null", "invalid type: null, expected a string"},
      {read_outcome<Text>, "true", "invalid type: boolean `true`, expected a string"},
      {read_outcome<Text>, "[]", "invalid type: sequence, expected a string"},
      {read_outcome<Text>, "{}", "invalid type: map, expected a string"},
      {read_outcome<bool>, "false", "ok"},
      {read_outcome<bool>, "1", "invalid type: integer `1`, expected a boolean"},
      {read_outcome<bool>, R"("true")", R"(invalid type: string "true", expected a boolean)"},
      {read_outcome<bool>, "null", "invalid type: null, expected a boolean"},
  });
}

// Integers are accepted where a float is expected; a float, even a whole
// one, never where an integer is; negative and too large integers are
// invalid values.
TEST(JsonRead, NumberKinds) {
  // "-0" reads as a u16 because it is parsed as an integer zero, but "1e3" is parsed as a float
  // and stays rejected although it is whole. Its description is the parsed value, `1000.0`, not
  // the text as written. For u64, -9223372036854775808 is an integer but out of range, so it is an
  // invalid value rather than an invalid type.
  check_cases({
      {read_outcome<double>, "-6", "ok"},
      {read_outcome<double>, "1e3", "ok"},
      {read_outcome<double>, "18446744073709551615", "ok"},
      {read_outcome<double>, R"("1")", R"(invalid type: string "1", expected f64)"},
      {read_outcome<double>, "null", "invalid type: null, expected f64"},
      {read_outcome<double>, "false", "invalid type: boolean `false`, expected f64"},
      {read_outcome<std::uint16_t>, "0", "ok"},
      {read_outcome<std::uint16_t>, "65535", "ok"},
      {read_outcome<std::uint16_t>, "-0", "ok"},
      {read_outcome<std::uint16_t>, "65536", "invalid value: integer `65536`, expected u16"},
      {read_outcome<std::uint16_t>, "-1", "invalid value: integer `-1`, expected u16"},
      {read_outcome<std::uint16_t>, "1.0", "invalid type: floating point `1.0`, expected u16"},
      {read_outcome<std::uint16_t>, "1e3", "invalid type: floating point `1000.0`, expected u16"},
      {read_outcome<std::uint16_t>, "1.5", "invalid type: floating point `1.5`, expected u16"},
      {read_outcome<std::uint16_t>, R"("1")", R"(invalid type: string "1", expected u16)"},
      {read_outcome<std::uint8_t>, "255", "ok"},
      {read_outcome<std::uint8_t>, "256", "invalid value: integer `256`, expected u8"},
      {read_outcome<std::uint64_t>, "18446744073709551615", "ok"},
      {read_outcome<std::uint64_t>, "3.0", "invalid type: floating point `3.0`, expected u64"},
      {read_outcome<std::uint64_t>, "-9223372036854775808",
       "invalid value: integer `-9223372036854775808`, expected u64"},
      // Beyond 64 bits the parser keeps a float, which is no integer.
      {read_outcome<std::uint64_t>, "18446744073709551616",
       "invalid type: floating point `18446744073709551616.0`, expected u64"},
      {read_outcome<std::uint64_t>, "null", "invalid type: null, expected u64"},
  });
}

// Checks the values behind "ok", not just the outcome.
TEST(JsonRead, NumberValues) {
  EXPECT_EQ(read_json<double>(nlohmann::json::parse("-6")).value(), -6.0);
  EXPECT_EQ(read_json<double>(nlohmann::json::parse("1e3")).value(), 1000.0);
  // A double cannot hold 2^64 - 1 exactly, so the read rounds to 2^64 (0x1p64), whereas the u64
  // read below keeps the exact maximum.
  EXPECT_EQ(read_json<double>(nlohmann::json::parse("18446744073709551615")).value(), 0x1p64);
  EXPECT_EQ(read_json<std::uint64_t>(nlohmann::json::parse("18446744073709551615")).value(),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(read_json<std::uint16_t>(nlohmann::json::parse("65535")).value(), 65535);
  // Values built in code hold signed integers even when non-negative.
  EXPECT_EQ(read_json<std::uint16_t>(nlohmann::json(7)).value(), 7);
  // The signed -7 is an integer of the right type with an out-of-range value, so the failure is
  // "invalid value", not "invalid type".
  EXPECT_EQ(read_outcome<std::uint16_t>(nlohmann::json(-7)), "invalid value: integer `-7`, expected u16");
  // An infinite double is returned as it is rather than rejected.
  EXPECT_TRUE(std::isinf(read_json<double>(nlohmann::json(HUGE_VAL)).value()));
}

// A list fails on its first bad element, with that element's own failure text: in ["a",1,null] the
// integer 1 is reported, not the null. An optional takes null as empty and otherwise reads the
// inner type, so "5" fails with the plain string failure text.
TEST(JsonRead, ListsAndOptionals) {
  check_cases({
      {read_outcome<Texts>, R"(["a","b"])", "ok"},
      {read_outcome<Texts>, "[]", "ok"},
      {read_outcome<Texts>, R"("a")", R"(invalid type: string "a", expected a sequence)"},
      {read_outcome<Texts>, "{}", "invalid type: map, expected a sequence"},
      {read_outcome<Texts>, "null", "invalid type: null, expected a sequence"},
      {read_outcome<Texts>, R"(["a",1,null])", "invalid type: integer `1`, expected a string"},
      {read_outcome<OptionalText>, "null", "ok"},
      {read_outcome<OptionalText>, R"("x")", "ok"},
      {read_outcome<OptionalText>, "5", "invalid type: integer `5`, expected a string"},
      {read_outcome<OptionalNumber>, "null", "ok"},
      {read_outcome<OptionalNumber>, R"("0")", R"(invalid type: string "0", expected f64)"},
  });
  EXPECT_EQ(read_json<Texts>(nlohmann::json::parse(R"(["a","b"])")).value(), (Texts{"a", "b"}));
  EXPECT_EQ(read_json<OptionalText>(nlohmann::json(nullptr)).value(), std::nullopt);
  // An integer read into an optional double is widened: 2 becomes 2.0.
  EXPECT_EQ(read_json<OptionalNumber>(nlohmann::json(2)).value(), 2.0);
}

// Concatenates `text` `count` times; a count of zero gives an empty string. Builds the long
// escaped strings the cases below expect.
std::string repeat(std::string_view text, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += text;
  return out;
}

TEST(JsonRead, DescriptionsOfTheValueFound) {
  struct Case {
    nlohmann::json value;
    std::string description;
  };
  const Case cases[] = {
      {nlohmann::json(0.1), "floating point `0.1`"},
      {nlohmann::json(-0.0), "floating point `-0.0`"},
      {nlohmann::json(-2.0), "floating point `-2.0`"},
      {nlohmann::json(1e300), "floating point `1e+300`"},
      {nlohmann::json(std::numeric_limits<std::uint64_t>::max()), "integer `18446744073709551615`"},
      {nlohmann::json("a\"b\\c\n\t\x01"), R"(string "a\"b\\c\n\t\u{1}")"},
      {nlohmann::json("\xC3("), "string \"\xEF\xBF\xBD(\""},
      // A long string shows its first 200 characters, escaped, then "…".
      {nlohmann::json(std::string(200, '"')), "string \"" + repeat("\\\"", 200) + "\""},
      {nlohmann::json(std::string(201, '\n')), "string \"" + repeat("\\n", 200) + "\u2026\""},
      {nlohmann::json(std::string(100u << 20, 'x')), "string \"" + std::string(200, 'x') + "\u2026\""},
      {nlohmann::json::binary({1, 2}), "byte array"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_json_value(c.value), c.description);
}

}  // namespace
}  // namespace mirelon::commands
