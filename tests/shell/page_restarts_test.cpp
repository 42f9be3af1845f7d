// The rule on a page that keeps ending: the window loads it again, unless
// it ended three times within a minute; then it gives up for good.

#include "shell/gtk/page_restarts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/fake_clock.h"

namespace mirelon::shell::gtk {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

// at holds one time per end, measured from the first end; expected holds one answer per end.
struct EndsCase {
  std::string name;
  // When each end comes, from the first.
  std::vector<Ms> at;
  std::vector<PageEndAnswer> expected;
};

// Lets gtest print a failing parameter by its name instead of its bytes.
void PrintTo(const EndsCase& c, std::ostream* out) { *out << c.name; }

constexpr PageEndAnswer R = PageEndAnswer::Reload;
constexpr PageEndAnswer G = PageEndAnswer::GiveUp;

class PageRestartsTest : public testing::TestWithParam<EndsCase> {};

TEST_P(PageRestartsTest, AnswersEachEnd) {
  // The fake clock is shared with PageRestarts, so the test decides what time each end sees.
  const auto clock = std::make_shared<mirelon::test::FakeClock>();
  PageRestarts restarts(clock);
  Ms now{0};
  std::vector<PageEndAnswer> answers;
  for (const Ms at : GetParam().at) {
    // The clock moves by the gap since the previous end. For {0ms, 30s, 59'999ms} that is 0, 30s,
    // then 29'999ms.
    clock->advance(at - now);
    now = at;
    answers.push_back(restarts.page_ended());
  }
  EXPECT_EQ(answers, GetParam().expected);
}

// The rows fix the window's edge: a third end 59.999s after the first gives up, but at exactly 60s
// the first no longer counts. After a GiveUp, every later end also gets GiveUp, even 20 minutes
// on.
INSTANTIATE_TEST_SUITE_P(
    Ends, PageRestartsTest,
    testing::Values(EndsCase{"one", {0ms}, {R}},
                    EndsCase{"two_within_a_minute", {0ms, 1s}, {R, R}},
                    EndsCase{"three_at_once", {0ms, 0ms, 0ms}, {R, R, G}},
                    EndsCase{"third_just_inside_the_minute", {0ms, 30s, 59'999ms}, {R, R, G}},
                    EndsCase{"third_a_minute_after_the_first", {0ms, 30s, 60s}, {R, R, R}},
                    EndsCase{"one_every_half_minute", {0ms, 30s, 60s, 90s, 120s, 150s}, {R, R, R, R, R, R}},
                    EndsCase{"given_up_for_good", {0ms, 1s, 2s, 10min, 20min}, {R, R, G, G, G}},
                    EndsCase{"a_quiet_hour_then_three", {0ms, 1s, 3600s, 3601s, 3602s}, {R, R, R, R, G}}),
    [](const testing::TestParamInfo<EndsCase>& info) { return info.param.name; });

TEST(PageRestarts, CountsTheEndsWithinTheMinute) {
  const auto clock = std::make_shared<mirelon::test::FakeClock>();
  PageRestarts restarts(clock);
  (void)restarts.page_ended();
  clock->advance(50s);
  (void)restarts.page_ended();
  // Both ends, at 0s and 50s, are within the last minute.
  EXPECT_EQ(restarts.recent_ends(), 2u);
  clock->advance(20s);
  (void)restarts.page_ended();
  // At 70s the first end is 70s old, so only the ends at 50s and 70s are counted.
  EXPECT_EQ(restarts.recent_ends(), 2u) << "the first has left the minute";
}

}  // namespace
}  // namespace mirelon::shell::gtk
