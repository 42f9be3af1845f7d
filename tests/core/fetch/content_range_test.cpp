#include "core/fetch/content_range.h"

#include <gtest/gtest.h>

namespace mirelon::core {
namespace {

struct Case {
  const char* name;
  std::optional<std::string> header;
  std::uint64_t offset;
  std::optional<std::uint64_t> expected_total;
  // Success: the total the header states (none for "*"); failure: the text.
  std::optional<std::uint64_t> total;
  std::string failure;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ContentRangeTest : public ::testing::TestWithParam<Case> {};

TEST_P(ContentRangeTest, AcceptsOrExplains) {
  const Case& c = GetParam();
  const auto checked = check_content_range(c.header, c.offset, c.expected_total);
  if (c.failure.empty()) {
    ASSERT_TRUE(checked.ok()) << checked.error().text;
    EXPECT_EQ(*checked, c.total);
  } else {
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().text, c.failure);
  }
}

constexpr std::uint64_t kTotal = 1000;
const std::string kWrongStart = "resume asked bytes=100- and was answered ";

INSTANTIATE_TEST_SUITE_P(
    Cases, ContentRangeTest,
    ::testing::Values(
        Case{"exact", "bytes 100-999/1000", 100, kTotal, kTotal, ""},
        Case{"total_not_known_yet", "bytes 100-999/1000", 100, std::nullopt, kTotal, ""},
        Case{"star_keeps_total", "bytes 100-199/*", 100, kTotal, std::nullopt, ""},
        Case{"unit_any_case", "BYTES 100-999/1000", 100, kTotal, kTotal, ""},
        Case{"tab_after_unit", "bytes\t100-999/1000", 100, kTotal, kTotal, ""},
        Case{"spaces_and_plus", "  bytes   +100 - 999 /  1000 ", 100, kTotal, kTotal, ""},
        Case{"end_not_examined", "bytes 100-x/1000", 100, kTotal, kTotal, ""},
        Case{"missing", std::nullopt, 100, kTotal, std::nullopt, kWrongStart + "without a Content-Range"},
        Case{"empty", "", 100, kTotal, std::nullopt, kWrongStart + "without a Content-Range"},
        Case{"control_byte", "bytes 100-999/1000\x01", 100, kTotal, std::nullopt,
             kWrongStart + "without a Content-Range"},
        Case{"other_start", "bytes 0-999/1000", 100, kTotal, std::nullopt, kWrongStart + "bytes 0-999/1000"},
        Case{"no_space_after_unit", "bytes100-999/1000", 100, kTotal, std::nullopt,
             kWrongStart + "bytes100-999/1000"},
        Case{"other_unit", "items 100-999/1000", 100, kTotal, std::nullopt, kWrongStart + "items 100-999/1000"},
        Case{"no_total", "bytes 100-999", 100, kTotal, std::nullopt, kWrongStart + "bytes 100-999"},
        Case{"no_dash", "bytes 100/1000", 100, kTotal, std::nullopt, kWrongStart + "bytes 100/1000"},
        Case{"unsatisfied_form", "bytes */1000", 100, kTotal, std::nullopt, kWrongStart + "bytes */1000"},
        Case{"bad_total", "bytes 100-999/lots", 100, kTotal, std::nullopt, kWrongStart + "bytes 100-999/lots"},
        Case{"start_overflows", "bytes 18446744073709551716-/*", 100, kTotal, std::nullopt,
             kWrongStart + "bytes 18446744073709551716-/*"},
        Case{"other_total", "bytes 100-1999/2000", 100, kTotal, std::nullopt,
             "resume asked bytes=100- of 1000 bytes and was answered bytes 100-1999/2000"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirelon::core
