/*
 * Checks plan_midi_ports, which takes the ports already open, the retry times of ports that
 * failed, the current listing and the time now, and works out which ports to close and which to
 * open. Each case gives those inputs and the expected MidiPortPlan, closes first and opens second,
 * with a description that is printed when the case fails.
 */
#include "midi/plan_midi_ports.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace mirelon::midi {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using Ids = std::vector<std::string>;

// A fixed time 100 s past the clock's epoch, so cases can place a retry time 1 ns after it,
// exactly at it, or 1 s before it.
const core::Clock::time_point kNow = core::Clock::time_point{} + seconds(100);

TEST(PlanMidiPorts, ClosesTheVanishedAndOpensTheNew) {
  struct Case {
    const char* what;
    Ids open;
    MidiRetryTimes retry;
    Ids listed;
    MidiPortPlan plan;
  };
  // In the vanished-ports case the comparison is by bytes: '1' is below '9', so "10:0" closes
  // before "9:0" even though 10 is the larger number.
  const std::vector<Case> cases = {
      {"nothing anywhere", {}, {}, {}, {}},
      {"new ports open in listing order", {}, {}, {"28:0", "24:0", "24:1"}, {{}, {"28:0", "24:0", "24:1"}}},
      {"open and listed: left alone", {"24:0"}, {}, {"24:0", "28:0"}, {{}, {"28:0"}}},
      {"vanished ports close by byte order: \"10:0\" before \"9:0\"",
       {"9:0", "24:0", "10:0"}, {}, {"24:0"}, {{"10:0", "9:0"}, {}}},
      {"a port listed twice opens once", {}, {}, {"24:0", "24:0"}, {{}, {"24:0"}}},
      {"a retry time not yet reached holds the port back",
       {}, {{"24:0", kNow + nanoseconds(1)}}, {"24:0", "28:0"}, {{}, {"28:0"}}},
      {"a retry time reached exactly lets it open", {}, {{"24:0", kNow}}, {"24:0"}, {{}, {"24:0"}}},
      {"a retry time passed lets it open", {}, {{"24:0", kNow - seconds(1)}}, {"24:0"}, {{}, {"24:0"}}},
      {"the retry time of an unlisted port changes nothing", {}, {{"9:0", kNow + seconds(5)}}, {"24:0"},
       {{}, {"24:0"}}},
      {"close and open in one scan", {"24:0"}, {}, {"28:0"}, {{"24:0"}, {"28:0"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plan_midi_ports(c.open, c.retry, c.listed, kNow), c.plan) << c.what;
  }
}

}  // namespace
}  // namespace mirelon::midi
