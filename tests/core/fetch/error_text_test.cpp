#include "core/fetch/error_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace mirelon::core {
namespace {

struct CausesCase {
  const char* text;
  std::vector<std::string_view> causes;
  const char* expected;
};

TEST(ErrorTextWithCauses, AppendsOnlyWhatTheLevelAboveDoesNotSay) {
  const CausesCase cases[] = {
      {"request failed", {}, "request failed"},
      {"request failed", {"connect", "refused"}, "request failed: connect: refused"},
      {"request failed", {"", "refused"}, "request failed: refused"},
      // A cause already inside its parent is dropped, and the next cause is
      // compared with the dropped one.
      {"error sending request: timed out", {"timed out", "deadline has elapsed"},
       "error sending request: timed out: deadline has elapsed"},
      {"outer", {"inner detail", "detail"}, "outer: inner detail"},
      {"a", {"b", "a"}, "a: b: a"},
  };
  for (const CausesCase& c : cases) {
    EXPECT_EQ(error_text_with_causes(c.text, c.causes), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace mirelon::core
