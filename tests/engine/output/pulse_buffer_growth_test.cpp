// When a pulse stream's buffer grows, told as the server's messages on a
// clock of the test's own: only a run-dry while the server plays counts, the
// target grows in steps of 3/2, rounded up to whole 20 ms, until it would
// have bridged the stall that caused it (twice the stall and a margin), and
// never past the cap.

#include "engine/output/pulse_buffer_growth.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <vector>

namespace mirelon::engine::output {
namespace {

using namespace std::chrono_literals;
using Clock = PulseBufferGrowth::Clock;
using std::chrono::microseconds;

// The three server messages a script replays into PulseBufferGrowth, each stamped with a time on
// the test's clock.
enum class Message { Request, Started, Underflow };

// For an underflow, an absent grows_to means it must grow nothing; grows_to and stall are read
// only for underflows.
struct Event {
  Message message;
  microseconds at;
  // For an underflow: the target it grows to, none when it grows nothing.
  std::optional<microseconds> grows_to = std::nullopt;
  microseconds stall = 0us;  // for a growth: the stall it was measured from
};

// Requests every 5 ms from `from` to `to`, as a server that keeps up asks.
std::vector<Event> requests(microseconds from, microseconds to) {
  std::vector<Event> events;
  // Both ends are included: requests(0ms, 20ms) gives requests at 0, 5, 10, 15 and 20 ms, and
  // requests(80ms, 80ms) gives a single one. A gap between two calls stands for a stall.
  for (microseconds at = from; at <= to; at += 5ms) events.push_back({Message::Request, at});
  return events;
}

// One scripted scenario: its events, then the target and the underrun and growth counts expected
// after all of them.
struct GrowthCase {
  const char* name;
  std::vector<std::vector<Event>> script;  // concatenated in order
  microseconds target;
  std::uint32_t underruns;
  std::uint32_t growths;
};

// Makes gtest name each parameter by its description in failure output.
void PrintTo(const GrowthCase& c, std::ostream* out) { *out << c.name; }

class PulseBufferGrowthTest : public testing::TestWithParam<GrowthCase> {};

TEST_P(PulseBufferGrowthTest, GrowsOnlyForARunDryWhilePlaying) {
  const GrowthCase& c = GetParam();
  // Every case starts from a 30 ms target, which the cases that grow nothing expect back
  // unchanged.
  PulseBufferGrowth growth(30ms);
  // A default time point is the clock's epoch, so each event's time is an offset from it.
  const Clock::time_point zero{};
  for (const auto& part : c.script) {
    for (const Event& event : part) {
      SCOPED_TRACE(testing::Message() << "event at " << event.at.count() << " us");
      switch (event.message) {
        case Message::Request:
          growth.request(zero + event.at);
          break;
        case Message::Started:
          growth.started(zero + event.at);
          break;
        case Message::Underflow: {
          const auto step = growth.underflow(zero + event.at);
          // An underflow must grow exactly when the script says so; on a mismatch the case stops,
          // since the later checks assume the growth.
          ASSERT_EQ(step.has_value(), event.grows_to.has_value());
          if (!step) break;
          EXPECT_EQ(step->to, *event.grows_to);
          EXPECT_EQ(step->stall, event.stall);
          EXPECT_EQ(growth.target(), *event.grows_to);
          break;
        }
      }
    }
  }
  // Underruns can exceed growths: in the cap case, a second run-dry at 600 ms counts as an
  // underrun but grows nothing past 110 ms.
  EXPECT_EQ(growth.target(), c.target);
  EXPECT_EQ(growth.underruns(), c.underruns);
  EXPECT_EQ(growth.growths(), c.growths);
}

// The Started message at 0 ms that most scripts open with; scripts without it model a corked
// stream the server has not yet begun to play.
const Event kStarted0{Message::Started, 0ms};

// Stalls are read from the script's request gaps. In the short-stall case the last request is at
// 50 ms and the next at 58 ms, giving 8 ms. In the 30 ms case the gap runs from 50 ms to 80 ms. In
// the open-stall case no request follows 50 ms, so the stall is counted up to the underflow at 80
// ms. The bridged case later measures only its new 8 ms gap, 1000 to 1008 ms. The cap case stalls
// 200 ms yet stops at 110 ms.
INSTANTIATE_TEST_SUITE_P(
    Script, PulseBufferGrowthTest,
    testing::Values(
        GrowthCase{"a corked stream's start-up prebuffering grows nothing",
                   {requests(0ms, 20ms), {{Message::Underflow, 21ms}}},
                   30ms, 0, 0},
        GrowthCase{"a run-dry within the first buffer after the start is the start's",
                   {{kStarted0}, requests(0ms, 20ms), {{Message::Underflow, 25ms}},
                    {{Message::Started, 40ms}}, requests(40ms, 60ms)},
                   30ms, 0, 0},
        GrowthCase{"a run-dry within the first buffer after a recovery is the stall's tail",
                   {{kStarted0}, requests(0ms, 50ms), requests(80ms, 80ms),
                    {{Message::Underflow, 81ms, 90ms, 30ms}, {Message::Started, 90ms}},
                    requests(90ms, 140ms), {{Message::Underflow, 150ms}}},
                   90ms, 1, 1},
        GrowthCase{"playing without a stall grows nothing",
                   {{kStarted0}, requests(0ms, 2000ms)},
                   30ms, 0, 0},
        GrowthCase{"a short stall grows one step",
                   {{kStarted0}, requests(0ms, 50ms), requests(58ms, 58ms),
                    {{Message::Underflow, 59ms, 50ms, 8ms}}},
                   50ms, 1, 1},
        GrowthCase{"a 30 ms stall grows in one go to a target that bridges it",
                   {{kStarted0}, requests(0ms, 50ms), requests(80ms, 80ms),
                    {{Message::Underflow, 81ms, 90ms, 30ms}}},
                   90ms, 1, 1},
        GrowthCase{"the stall still open when the underflow comes counts to now",
                   {{kStarted0}, requests(0ms, 50ms), {{Message::Underflow, 80ms, 90ms, 30ms}}},
                   90ms, 1, 1},
        GrowthCase{"the wait of a corked stream before it played is no stall",
                   {requests(0ms, 20ms), {{Message::Started, 5000ms}}, requests(5000ms, 5050ms),
                    requests(5058ms, 5058ms), {{Message::Underflow, 5059ms, 50ms, 8ms}}},
                   50ms, 1, 1},
        GrowthCase{"a stream that ran dry counts again only once the server plays it again",
                   {{kStarted0}, requests(0ms, 50ms), requests(58ms, 58ms),
                    {{Message::Underflow, 59ms, 50ms, 8ms}, {Message::Underflow, 60ms}},
                    requests(60ms, 100ms), {{Message::Underflow, 101ms}}},
                   50ms, 1, 1},
        GrowthCase{"a bridged stall is not measured again at the next run-dry",
                   {{kStarted0}, requests(0ms, 50ms), requests(80ms, 80ms),
                    {{Message::Underflow, 81ms, 90ms, 30ms}, {Message::Started, 90ms}},
                    requests(90ms, 1000ms), requests(1008ms, 1008ms),
                    {{Message::Underflow, 1009ms, 110ms, 8ms}}},
                   110ms, 2, 2},
        GrowthCase{"the cap holds however long the stall",
                   {{kStarted0}, requests(0ms, 50ms), {{Message::Underflow, 250ms, 110ms, 200ms}},
                    {{Message::Started, 260ms}}, requests(260ms, 300ms),
                    {{Message::Underflow, 600ms}}},
                   110ms, 2, 1}));

}  // namespace
}  // namespace mirelon::engine::output
