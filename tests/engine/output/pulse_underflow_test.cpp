// A pulse stream that the server lets run dry while it plays, on a sound
// server of the test's own (private_pulse_server.h) with a null sink that
// does not rewind, as a sink that has played what it rendered ahead. The
// fault is the one a starved server makes: for once, nobody answers the
// server's request in time. Here the data callback holds the stream's thread
// for the length of the stall; everything else is awaited.
//
// A busy machine (or the host of a virtual one) stalls every thread now and
// then, the server's and the stream's too, and runs the stream dry where the
// test expects it not to. The test sees such a stall in the intervals
// between the server's requests; an attempt that met one proves nothing and
// is played again with a fresh stream, and when every attempt met one the
// test is skipped with what it saw. Skipped too when no daemon can be
// started.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/diagnostics.h"
#include "engine/output/pulse_connection.h"
#include "engine/output/pulse_host.h"
#include "engine/output/pulse_stream.h"
#include "engine/output/realtime_priority.h"
#include "tests/engine/output/find_device.h"
#include "tests/engine/output/private_server_test.h"
#include "tests/engine/output/stream_log.h"

namespace mirelon::engine::output {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long enough to run the first buffer dry (its sink takes 10 ms at a time
// from 20 ms of queue) and short enough that the grown one, 90 ms, bridges
// it with 15 ms to spare (its sink takes 40 ms at a time).
constexpr auto kShortStall = 25ms;
// Longer than the largest buffer bridges.
constexpr auto kLongStall = 150ms;
// Data calls after a stall by which the server has told of any run-dry it
// caused: each asks for what a later block of the sink took.
constexpr int kSettleCalls = 6;
constexpr int kAttempts = 4;
// Intervals between the server's requests beyond which the machine, not the
// test, may have run the stream dry: at the first buffer (requests every
// 10 ms, 30 ms between two of them run it dry) and at the grown one
// (requests every 40 ms, as long as the test's stall and the margin it
// keeps). At the first buffer the test's own stall may take this much
// longer than asked before it counts as the machine's.
constexpr auto kFirstBufferPace = 25ms;
constexpr auto kGrownBufferPace = 50ms;
constexpr auto kStallSlack = 15ms;
// Calls whose start times are kept; later calls are counted only.
constexpr std::size_t kTimedCalls = 8192;

// Plays a quiet tone and notes when each call began; when armed, its next
// call holds the stream's thread. The stream's thread never waits for the
// test's: it counts and signals without a lock.
class StallingPlayer {
 public:
  StallingPlayer() : starts_(kTimedCalls) {}

  DataCallback data() {
    return [this](std::span<float> samples, std::uint16_t /*channels*/) {
      const int call = calls_;
      if (static_cast<std::size_t>(call) < starts_.size()) starts_[call] = Clock::now();
      for (float& sample : samples) sample = 0.01F;
      // The fault being simulated: the request is answered this late.
      if (const int stall_ms = stall_ms_.exchange(0); stall_ms > 0) {
        stalled_call_ = call;
        std::this_thread::sleep_for(std::chrono::milliseconds(stall_ms));
      }
      ++calls_;
      called_.release();
    };
  }

  int calls() const { return calls_; }
  // Holds the thread in the next call; answers that call's number once it
  // has returned, or none after the patience.
  std::optional<int> stall_once(std::chrono::milliseconds stall) {
    const int before = calls_;
    stall_ms_ = static_cast<int>(stall.count());
    if (!wait_for_calls(before + 1)) return std::nullopt;
    return stalled_call_.load();
  }
  bool wait_for_calls(int calls) {
    const auto limit = Clock::now() + test::kPulseSinkPatience;
    while (calls_ < calls) {
      if (!called_.try_acquire_until(limit)) return calls_ >= calls;
    }
    return true;
  }
  // The interval from the start of call `call` to the next one's; none for a
  // call not timed or not followed yet.
  std::optional<Clock::duration> interval_after(int call) const {
    if (call < 0 || call + 1 >= calls_ || static_cast<std::size_t>(call + 1) >= starts_.size()) return std::nullopt;
    return starts_[call + 1] - starts_[call];
  }

 private:
  std::vector<Clock::time_point> starts_;  // written by the stream's thread before calls_ counts the call
  std::atomic<int> calls_{0};
  std::atomic<int> stall_ms_{0};
  std::atomic<int> stalled_call_{-1};
  std::counting_semaphore<> called_{0};
};

// What disturbed an attempt, as the skip message tells it.
using Disturbance = std::optional<std::string>;

// The longest interval between calls [from, to), when it is longer than
// `pace`.
Disturbance stalled_by_the_machine(const StallingPlayer& player, int from, int to, Clock::duration pace) {
  Clock::duration longest{};
  for (int call = from; call + 1 < to; ++call) {
    const auto interval = player.interval_after(call);
    if (!interval) return "more calls than the test times";
    longest = std::max(longest, *interval);
  }
  if (longest <= pace) return std::nullopt;
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()) +
         " ms between two requests";
}

// The test's stall at call `stalled`, when the machine made it much longer.
Disturbance stall_lengthened(const StallingPlayer& player, int stalled, std::chrono::milliseconds stall) {
  const auto interval = player.interval_after(stalled);
  if (interval && *interval <= stall + kStallSlack) return std::nullopt;
  return "a stall of " + std::to_string(stall.count()) + " ms lengthened";
}

class PulseUnderflowTest : public test::PrivateServerTest {
 protected:
  void SetUp() override {
    PrivateServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Stalls of the server's relay on a busy machine are fewer at real-time
    // priority; without the right to it the attempts meet more of them.
    if (auto raised = daemon->raise_main_thread(kRenderThreadPriority + 1); !raised) {
      std::printf("the sound server's main thread keeps its priority: %s\n", raised.error().text.c_str());
    }
    load_prompt_sink(sink);
    if (HasFatalFailure()) return;
    auto opened = open_pulse_host(kPulseTimeout);
    ASSERT_TRUE(opened.ok()) << opened.error().text;
    host = std::move(opened).value();
  }

  // A fresh stream on the test's sink with a fresh player, corked.
  void build() {
    stream.reset();
    player = std::make_unique<StallingPlayer>();
    const auto device = test::find_device(*host, "pulse:" + sink);
    ASSERT_NE(device, nullptr) << "no device for the sink " << sink;
    auto config = device->default_config();
    ASSERT_TRUE(config.ok());
    auto built = device->build_stream({config->channels, config->sample_rate_hz}, player->data(), nullptr);
    ASSERT_TRUE(built.ok()) << built.error().text;
    stream = std::move(built).value();
    pulse = dynamic_cast<PulseStream*>(stream.get());
    ASSERT_NE(pulse, nullptr);
  }

  // The report once `done` holds for it, read after each data call; the last
  // one read when the patience runs out first.
  PulseBufferReport await_report(const std::function<bool(const PulseBufferReport&)>& done) {
    const auto limit = Clock::now() + test::kPulseSinkPatience;
    PulseBufferReport report = pulse->buffer_report();
    while (!done(report) && Clock::now() < limit) {
      if (!player->wait_for_calls(player->calls() + 1)) break;
      report = pulse->buffer_report();
    }
    return report;
  }
  // Waits until the server plays the stream (again).
  void await_playing() {
    ASSERT_TRUE(await_report([](const PulseBufferReport& r) { return r.playing; }).playing)
        << "the server never played the stream";
  }
  // Holds the stream's thread once for `stall`, the server playing past its
  // first buffer, and waits until the server has told of what the stall
  // did. Answers the stalled call.
  int stall_once(std::chrono::milliseconds stall) {
    await_playing();
    EXPECT_TRUE(player->wait_for_calls(player->calls() + kSettleCalls));
    const std::optional<int> stalled = player->stall_once(stall);
    EXPECT_TRUE(stalled.has_value()) << "the stalling call never came";
    if (!stalled) return -1;
    EXPECT_TRUE(player->wait_for_calls(*stalled + 1 + kSettleCalls));
    return *stalled;
  }

  std::string sink;
  std::unique_ptr<Host> host;
  std::unique_ptr<StallingPlayer> player;  // outlives the stream that calls it
  std::unique_ptr<Stream> stream;
  PulseStream* pulse = nullptr;
};

TEST_F(PulseUnderflowTest, TheStartOfPlaybackGrowsNothing) {
  std::vector<std::string> disturbances;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    ASSERT_NO_FATAL_FAILURE(build());
    const PulseBufferReport corked = pulse->buffer_report();
    EXPECT_EQ(corked.target, kPulseTargetLatency);
    EXPECT_GT(corked.queue_bytes, 0U);
    ASSERT_TRUE(stream->start().ok());
    ASSERT_NO_FATAL_FAILURE(await_playing());
    const int first = player->calls();
    ASSERT_TRUE(player->wait_for_calls(first + 20));
    const PulseBufferReport report = pulse->buffer_report();
    if (auto disturbed = stalled_by_the_machine(*player, first, player->calls(), kFirstBufferPace)) {
      disturbances.push_back(*disturbed);
      continue;
    }
    EXPECT_EQ(report.target, kPulseTargetLatency);
    EXPECT_EQ(report.queue_bytes, corked.queue_bytes);
    EXPECT_EQ(report.underruns, 0U);
    EXPECT_EQ(report.growths, 0U);
    return;
  }
  GTEST_SKIP() << "the machine stalled every attempt: " << testing::PrintToString(disturbances);
}

TEST_F(PulseUnderflowTest, AStallGrowsTheBufferOnceSoTheNextOfItsLengthIsBridgedUpToTheCap) {
  std::mutex told_mutex;
  std::vector<std::string> told;
  std::optional<core::DiagnosticCapture> capture(std::in_place, [&](std::string_view line) {
    if (line.find("run dry") == std::string_view::npos) return;
    std::lock_guard lock(told_mutex);
    told.emplace_back(line);
  });
  const auto told_lines = [&] {
    std::lock_guard lock(told_mutex);
    return told;
  };

  std::vector<std::string> disturbances;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    stream.reset();  // a disturbed attempt's stream tells its count as it ends
    {
      std::lock_guard lock(told_mutex);
      told.clear();
    }
    ASSERT_NO_FATAL_FAILURE(build());
    const PulseBufferReport first = pulse->buffer_report();
    ASSERT_TRUE(stream->start().ok());
    ASSERT_NO_FATAL_FAILURE(await_playing());
    // From the interval the server's start ended.
    const int playing_from = std::max(0, player->calls() - 1);

    // The first stall: the buffer grows once, to less than the cap.
    const int stalled = stall_once(kShortStall);
    ASSERT_GE(stalled, 0);
    const PulseBufferReport grown =
        await_report([&](const PulseBufferReport& r) { return r.queue_bytes != first.queue_bytes; });
    Disturbance disturbed = stalled_by_the_machine(*player, playing_from, stalled + 1, kFirstBufferPace);
    if (!disturbed) disturbed = stall_lengthened(*player, stalled, kShortStall);
    if (!disturbed) disturbed = stalled_by_the_machine(*player, stalled + 1, player->calls(), kGrownBufferPace);
    if (disturbed) {
      disturbances.push_back(*disturbed);
      continue;
    }
    EXPECT_EQ(grown.underruns, 1U);
    EXPECT_EQ(grown.growths, 1U);
    EXPECT_GT(grown.target, kPulseTargetLatency);
    EXPECT_LT(grown.target, kPulseLatencyCap);
    EXPECT_GT(grown.queue_bytes, first.queue_bytes);
    ASSERT_EQ(told_lines().size(), 1U);
    EXPECT_NE(told_lines()[0].find("grows from 30 to"), std::string::npos) << told_lines()[0];

    // The same stall again is bridged; it hides in the grown buffer's pace.
    const int checked_to = player->calls() - 1;
    ASSERT_GE(stall_once(kShortStall), 0);
    const PulseBufferReport bridged = pulse->buffer_report();
    disturbed = stalled_by_the_machine(*player, checked_to, player->calls(), kGrownBufferPace);
    if (disturbed) {
      disturbances.push_back(*disturbed);
      continue;
    }
    EXPECT_EQ(bridged.underruns, 1U);
    EXPECT_EQ(bridged.growths, 1U);
    EXPECT_EQ(bridged.target, grown.target);
    EXPECT_EQ(bridged.queue_bytes, grown.queue_bytes);

    // A stall no buffer bridges: the buffer grows to the cap, and no
    // further. What the machine adds to these changes nothing.
    ASSERT_GE(stall_once(kLongStall), 0);
    const PulseBufferReport capped = await_report([&](const PulseBufferReport& r) { return r.growths == 2; });
    EXPECT_GE(capped.underruns, 2U);
    EXPECT_EQ(capped.growths, 2U);
    EXPECT_EQ(capped.target, kPulseLatencyCap);
    EXPECT_GT(capped.queue_bytes, grown.queue_bytes);
    const PulseBufferReport settled = await_report([](const PulseBufferReport& r) { return r.playing; });
    ASSERT_GE(stall_once(kLongStall), 0);
    const PulseBufferReport held =
        await_report([&](const PulseBufferReport& r) { return r.underruns > settled.underruns; });
    EXPECT_GT(held.underruns, settled.underruns);
    EXPECT_EQ(held.growths, 2U);
    EXPECT_EQ(held.target, kPulseLatencyCap);
    EXPECT_EQ(held.queue_bytes, capped.queue_bytes);

    // One line at the first growth, one count when the stream ends.
    EXPECT_EQ(told_lines().size(), 1U);
    stream.reset();
    capture.reset();
    ASSERT_EQ(told.size(), 2U);
    const std::size_t count_at = told[1].find("run dry ");
    ASSERT_NE(count_at, std::string::npos) << told[1];
    EXPECT_GE(std::stoul(told[1].substr(count_at + 8)), held.underruns) << told[1];
    EXPECT_NE(told[1].find("times while it played; its buffer grew 2 times, to 110 ms"), std::string::npos) << told[1];
    return;
  }
  GTEST_SKIP() << "the machine stalled every attempt: " << testing::PrintToString(disturbances);
}

}  // namespace
}  // namespace mirelon::engine::output
