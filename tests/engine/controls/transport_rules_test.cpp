// The transport controls' conversions: the Play and CrossfadeOut commands
// at an output rate, the position a play reports, and the crossfade
// deadline, with the lengths beyond 32 bits and the instants beyond the
// clock's range that must saturate instead of wrapping.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/controls/transport_rules.h"
#include "tests/engine/controls/control_fixtures.h"

namespace mirelon::engine {
namespace {

using namespace std::chrono_literals;
using test::command_text;
using TimePoint = core::Clock::time_point;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(TransportRules, PlayCommand) {
  struct Case {
    double offset, fade_in, pre_roll;
    std::uint32_t rate;
    std::string posted;
  };
  const std::vector<Case> cases = {
      {1.5, 0.25, 0, 48000, "Play{start_frame=72000, pre_roll_frames=0, fade_frames=12000, start_gain=0.001}"},
      {-5, 0, 2, 48000, "Play{start_frame=0, pre_roll_frames=96000, fade_frames=0, start_gain=0.001}"},
      {kNaN, kNaN, kNaN, 48000, "Play{start_frame=0, pre_roll_frames=0, fade_frames=0, start_gain=0.001}"},
      // Before any stream the rate is 0: every count is 0.
      {10, 2, 2, 0, "Play{start_frame=0, pre_roll_frames=0, fade_frames=0, start_gain=0.001}"},
      // A fade beyond 32 bits saturates: 2^32 + 480 frames must not become 480.
      {0, 4294967776.0 / 48000.0, 0, 48000,
       "Play{start_frame=0, pre_roll_frames=0, fade_frames=4294967295, start_gain=0.001}"},
      {0, kInf, kInf, 48000,
       "Play{start_frame=0, pre_roll_frames=18446744073709551615, fade_frames=4294967295, start_gain=0.001}"},
      {0.00001, 0, 0, 44100, "Play{start_frame=0, pre_roll_frames=0, fade_frames=0, start_gain=0.001}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " " << c.fade_in << " " << c.pre_roll << " @" << c.rate);
    EXPECT_EQ(command_text(play_command(c.offset, c.fade_in, c.pre_roll, c.rate)), c.posted);
  }
}

TEST(TransportRules, RequestedPosition) {
  EXPECT_EQ(requested_position_sec(2.5), 2.5);
  EXPECT_EQ(requested_position_sec(-5), 0.0);
  EXPECT_EQ(requested_position_sec(kNaN), 0.0);
  EXPECT_EQ(requested_position_sec(-0.0), 0.0);
}

TEST(TransportRules, CrossfadeCommand) {
  EXPECT_EQ(command_text(crossfade_command(2, true, 7, 48000)),
            "CrossfadeOut{fade=true, frames=96000, target=0.001, token=7}");
  EXPECT_EQ(command_text(crossfade_command(-1, false, 1, 48000)),
            "CrossfadeOut{fade=false, frames=0, target=0.001, token=1}");
  EXPECT_EQ(command_text(crossfade_command(4294967776.0 / 48000.0, true, 2, 48000)),
            "CrossfadeOut{fade=true, frames=4294967295, target=0.001, token=2}")
      << "a very long crossfade never becomes a short one";
  EXPECT_EQ(command_text(crossfade_command(1e300, true, 3, 192000)),
            "CrossfadeOut{fade=true, frames=4294967295, target=0.001, token=3}");
}

TEST(TransportRules, CrossfadeDeadline) {
  const TimePoint latest = TimePoint::max();
  const TimePoint start = TimePoint{} + 1h;
  struct Case {
    TimePoint now;
    double duration_sec;
    TimePoint deadline;
  };
  const std::vector<Case> cases = {
      {start, 2.0, start + 2100ms},
      {start, 0.0, start + 100ms},
      {start, -3.0, start + 100ms},
      {start, kNaN, start + 100ms},
      {start, 0.0015, start + 101ms},  // whole milliseconds, truncated
      // Beyond the clock's range: its largest instant, never a wrapped one.
      {start, kInf, latest},
      {start, 1e300, latest},
      {start, 1e16, latest},
      {latest - 50ms, 0.0, latest},
      {latest - 100ms, 0.0, latest},
      {latest, 5.0, latest},
      // Right up to the end of the range.
      {latest - 2101ms, 2.0, latest - 1ms},
      // An instant before the epoch leaves more room than the count's range.
      {TimePoint::min(), 1.0, TimePoint::min() + 1100ms},
      {TimePoint::min(), 1e16, latest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.now.time_since_epoch().count() << " + " << c.duration_sec);
    EXPECT_EQ(crossfade_deadline(c.now, c.duration_sec), c.deadline);
  }
}

}  // namespace
}  // namespace mirelon::engine
