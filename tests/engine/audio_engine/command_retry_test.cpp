/*
 * Tests push_command, which tries to put a mixer command on the command queue and pauses on the
 * given clock after each failed try. A full queue is made by pushing kCommandQueueCapacity pauses.
 * The fake clock adds up the pauses and the diagnostic capture collects printed lines.
 * DrainingClock frees one cell at a chosen pause, so a later try succeeds.
 */
#include "engine/audio_engine/command_retry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/diagnostics.h"
#include "core/mixer/song_table.h"
#include "tests/support/fake_clock.h"

namespace mirelon::engine {
namespace {

using namespace std::chrono_literals;

// Interleaved stereo, two floats per frame, at 48000.
core::Ref<core::PcmSource> silence(std::uint64_t frames) {
  return core::PcmSource::in_memory(std::vector<float>(2 * frames, 0.0f), 48000);
}

// The song table holds a reference to `source`, so the source's count shows whether a dropped
// command was freed.
core::MixerCommand song_command(const core::Ref<core::PcmSource>& source) {
  std::vector<core::TrackSpec> specs(1);
  specs[0].source = source;
  auto table = core::SongTable::build(specs);
  EXPECT_TRUE(table.ok());
  return core::MixerCommand::set_song(std::move(table).value());
}

void fill(core::CommandQueue& queue) {
  for (std::size_t i = 0; i < core::kCommandQueueCapacity; ++i) {
    ASSERT_TRUE(queue.try_push(core::MixerCommand::Pause{}));
  }
}

class CommandRetryTest : public testing::Test {
 protected:
  std::vector<std::string> lines;
  core::DiagnosticCapture capture{[this](std::string_view line) { lines.emplace_back(line); }};
  test::FakeClock clock{/*auto_advance=*/true};
  core::CommandQueue queue;
};

TEST_F(CommandRetryTest, AQueueWithRoomTakesTheCommandAtOnce) {
  EXPECT_TRUE(push_command(queue, core::MixerCommand::Pause{}, clock));
  EXPECT_EQ(clock.slept(), 0ms);
  EXPECT_TRUE(lines.empty());
}

TEST_F(CommandRetryTest, AQueueThatStaysFullDropsTheCommandAfter500TriesAndReleasesIt) {
  fill(queue);
  const auto source = silence(16);
  EXPECT_FALSE(push_command(queue, song_command(source), clock));
  // A 1 ms pause after every failed try, the 500th included.
  EXPECT_EQ(clock.slept(), 500ms);
  EXPECT_EQ(lines, (std::vector<std::string>{"[native-audio] command queue stayed full; dropping command"}));
  // A count of 1 means only the test's own `source` still holds it.
  EXPECT_EQ(source->ref_count_for_testing(), 1u) << "the table and its reference were freed here";
}

// Frees one cell of the queue at its `at`-th pause, as the mixer would.
class DrainingClock final : public core::Clock {
 public:
  DrainingClock(core::CommandQueue& queue, int at) : queue_(queue), at_(at) {}
  time_point now() const override { return {}; }
  void sleep_for(duration) override {
    // Pauses count from 1, so the pop happens during the at-th pause.
    if (++pauses == at_) {
      core::MixerCommand popped;
      EXPECT_TRUE(queue_.try_pop(popped));
    }
  }
  int pauses = 0;

 private:
  core::CommandQueue& queue_;
  int at_;
};

TEST_F(CommandRetryTest, AQueueThatDrainsMeanwhileTakesTheCommand) {
  fill(queue);
  DrainingClock draining(queue, 37);
  EXPECT_TRUE(push_command(queue, core::MixerCommand::Pause{}, draining));
  // The try right after the 37th pause finds room, so no further pause happens.
  EXPECT_EQ(draining.pauses, 37);
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace mirelon::engine
