// The housekeeping thread (retired objects, crossfade deadlines, position
// events) and the meter thread (frames on the meter channel), one pass at a
// time on the step clock.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "commands/records/shell_engine_events.h"
#include "engine/audio_engine/audio_engine.h"
#include "tests/engine/support/engine_harness.h"

namespace mirelon::engine {
namespace {

using namespace std::chrono_literals;
using test::EngineHarness;

// The source's count goes 2 to 1: the unload leaves the mixer's copy retired, not dropped, and
// only a housekeeping pass releases it, leaving the test's own reference.
TEST(HousekeepingTest, FreesWhatTheMixerRetires) {
  EngineHarness h;
  h.start();
  h.open_stream();
  const auto source = test::constant_source(4800, 0.25f);
  test::install_song(h.engine(), source);
  h.pump(256);
  ASSERT_TRUE(h.engine().send_command(core::MixerCommand::UnloadSong{}));
  h.pump(256);
  EXPECT_EQ(source->ref_count_for_testing(), 2u) << "retired, not freed, by the render thread";
  h.housekeeping_pass();
  EXPECT_EQ(source->ref_count_for_testing(), 1u);
}

TEST(HousekeepingTest, EndsACrossfadeOnceItsDeadlineHasPassed) {
  EngineHarness h;
  h.start();
  h.open_stream();
  const auto source = test::constant_source(48000, 0.25f);
  test::install_song(h.engine(), source);
  h.pump(256);
  ASSERT_TRUE(h.engine().send_command(
      core::MixerCommand::CrossfadeOut{.fade = false, .frames = 0, .target = 0.001f, .token = 7}));
  h.pump(256);
  ASSERT_GE(h.engine().status().outgoing_position(), 0) << "the song plays on as the outgoing one";
  {
    // The token matches the CrossfadeOut's, so the EndCrossfade the pass sends applies to this
    // crossfade. A 150 ms deadline lies between the first pass and the second, so exactly one pass
    // finds it due.
    EngineLock state = h.engine().lock_state();
    state->crossfade_token = 7;
    state->crossfade_deadline = h.clock->now() + 150ms;
  }

  h.housekeeping_pass();  // 100 ms later: not yet
  h.pump(256);
  EXPECT_GE(h.engine().status().outgoing_position(), 0);
  EXPECT_TRUE(h.engine().lock_state()->crossfade_deadline.has_value());

  h.housekeeping_pass();  // 200 ms: EndCrossfade with token 7
  EXPECT_FALSE(h.engine().lock_state()->crossfade_deadline.has_value());
  h.pump(256);
  // An outgoing position of -1 means no song is playing out any more. The ended crossfade's source
  // is then retired, and the next pass frees it.
  EXPECT_EQ(h.engine().status().outgoing_position(), -1);
  h.housekeeping_pass();
  EXPECT_EQ(source->ref_count_for_testing(), 1u);
}

TEST(HousekeepingTest, EmitsThePositionEvery100MsWhileTheMixerPlays) {
  EngineHarness h;
  h.start();
  h.open_stream();
  h.housekeeping_pass();
  EXPECT_TRUE(h.events(commands::kPositionEvent).empty()) << "nothing plays";

  test::install_song(h.engine(), test::constant_source(48000, 0.25f));
  // 4800 frames at 48 kHz is 0.1 s, so each pump-then-pass step moves the reported position by
  // 0.1: first 0.1, then 0.2.
  h.pump(4800);
  h.housekeeping_pass();
  h.pump(4800);
  h.housekeeping_pass();
  EXPECT_EQ(h.events(commands::kPositionEvent),
            (std::vector<nlohmann::json>{{{"positionSec", 0.1}, {"playing", true}, {"jumps", 0}},
                                         {{"positionSec", 0.2}, {"playing", true}, {"jumps", 0}}}));

  ASSERT_TRUE(h.engine().send_command(core::MixerCommand::Pause{}));
  // The pump lets the mixer take in the Pause before the passes run, so both passes see it
  // stopped.
  h.pump(1024);
  h.housekeeping_pass();
  h.housekeeping_pass();
  EXPECT_EQ(h.events(commands::kPositionEvent).size(), 2u) << "no events once the mixer stops";
}

TEST(MeterThreadTest, SendsAFrameEveryPassOnceAStreamHasOpened) {
  EngineHarness h;
  h.start();
  // With no stream open there is no meter reader, so the passes send nothing to channel 7.
  h.engine().start_meters(h.meter_sink(7));
  h.meter_pass();
  h.meter_pass();
  EXPECT_TRUE(h.messages(7).empty()) << "no stream has opened: no meter reader";

  h.open_stream();
  h.meter_pass();
  h.meter_pass();
  EXPECT_EQ(h.messages(7), (std::vector<nlohmann::json>{nlohmann::json::array(), nlohmann::json::array()}))
      << "empty until the mixer publishes";

  // The mixer publishes once per meter period, 1600 frames at 48 kHz.
  test::install_song(h.engine(), test::constant_source(48000, 0.25f));
  // 2048 frames cover one 1600-frame meter period, so exactly one snapshot is published.
  h.pump(2048);
  h.meter_pass();
  const nlohmann::json published = h.messages(7).back();
  ASSERT_EQ(published.size(), 4u);
  EXPECT_GT(published[1].get<double>(), 0.0);
  h.meter_pass();
  // Four frames: two empty ones before the song, the published snapshot, and its repeat.
  EXPECT_EQ(h.messages(7).size(), 4u);
  EXPECT_EQ(h.messages(7).back(), published) << "nothing new: the same snapshot again";
}

TEST(MeterThreadTest, StopsOnStopAndFollowsTheNewestChannel) {
  EngineHarness h;
  h.start();
  h.open_stream();
  h.engine().start_meters(h.meter_sink(7));
  h.meter_pass();
  // After stop_meters the pass sends nothing to channel 7, so its count stays at the one frame
  // sent before.
  h.engine().stop_meters();
  h.meter_pass();
  EXPECT_EQ(h.messages(7).size(), 1u);

  h.engine().start_meters(h.meter_sink(8));
  h.meter_pass();
  // Starting channel 9 replaces channel 8, so each channel gets one frame.
  h.engine().start_meters(h.meter_sink(9));
  h.meter_pass();
  EXPECT_EQ(h.messages(7).size(), 1u);
  EXPECT_EQ(h.messages(8).size(), 1u);
  EXPECT_EQ(h.messages(9).size(), 1u);
}

// Counts its frames; closed from its `open_for`th send on, as a channel
// whose page has gone.
class ClosingSink final : public MeterSink {
 public:
  ClosingSink(int open_for, int& sends) : open_for_(open_for), sends_(sends) {}
  // sends_ is the test's counter, shared by reference, so the count can be read after the engine
  // owns the sink. With open_for 2, the first send answers Listening and the second answers
  // Closed.
  MeterSinkState send(const core::MeterSnapshot&) override {
    return ++sends_ >= open_for_ ? MeterSinkState::Closed : MeterSinkState::Listening;
  }

 private:
  const int open_for_;
  int& sends_;
};

TEST(MeterThreadTest, LetsGoOfASinkWhoseChannelClosedUntilTheNextStart) {
  EngineHarness h;
  h.start();
  h.open_stream();
  int sends = 0;
  h.engine().start_meters(std::make_unique<ClosingSink>(2, sends));
  // The engine drops the sink after its Closed answer, so the three later passes do not call send.
  for (int pass = 0; pass < 5; ++pass) h.meter_pass();
  EXPECT_EQ(sends, 2) << "nothing is sent to nobody after the closed send";

  h.engine().start_meters(h.meter_sink(8));
  h.meter_pass();
  h.meter_pass();
  // A new start_meters picks up sending again; both passes reach channel 8 and none reach the
  // closed sink.
  EXPECT_EQ(h.messages(8).size(), 2u);
  EXPECT_EQ(sends, 2);
}

TEST(MeterThreadTest, ANewStreamStartsWithEmptyMetersAndALostOneLeavesTheLastSnapshot) {
  EngineHarness h;
  h.start();
  h.open_stream();
  h.engine().start_meters(h.meter_sink(7));
  test::install_song(h.engine(), test::constant_source(48000, 0.25f));
  h.pump(2048);
  h.meter_pass();
  ASSERT_EQ(h.messages(7).back().size(), 4u);

  // A new stream, a new mixer and a fresh meter buffer.
  ASSERT_TRUE(h.engine().select_output_device("fake:b").ok());
  // The newly opened stream's meter buffer has nothing published yet, so the frame is an empty
  // array.
  h.meter_pass();
  EXPECT_EQ(h.messages(7).back(), nlohmann::json::array());
  test::install_song(h.engine(), test::constant_source(48000, 0.5f));
  h.pump(2048);
  h.meter_pass();
  const nlohmann::json last = h.messages(7).back();
  ASSERT_EQ(last.size(), 4u);

  // The device goes and nothing replaces it: the frames repeat the last snapshot.
  // Past the grace after the open; the meter thread's pass that this wakes
  // must be over before the frames are counted.
  const std::size_t meter_sleeps = h.clock->sleeps_of(test::kMeterThreadOsName);
  // The 500 ms move takes the stream past the grace after its open, so the error raised below
  // counts as a loss.
  h.clock->advance(500ms);
  ASSERT_TRUE(h.clock->wait_for_sleeps(test::kMeterThreadOsName, meter_sleeps + 1));
  // With no default device the recovery cannot open anything, so no stream is left afterwards.
  h.fake.set_default_device(std::nullopt);
  ASSERT_TRUE(h.fake.raise_error(h.live_stream().id, "unplugged"));
  // The stream thread serves this request only after handling the loss, so its failure shows that
  // the recovery was tried and failed.
  ASSERT_FALSE(h.engine().request_stream(DeviceChoice::Default{}).ok());  // served after the loss
  ASSERT_TRUE(h.fake.streams().empty());
  const std::size_t before = h.messages(7).size();
  h.meter_pass();
  ASSERT_EQ(h.messages(7).size(), before + 1);
  // The meter frame repeats the snapshot taken before the loss rather than going empty.
  EXPECT_EQ(h.messages(7).back(), last);
}

}  // namespace
}  // namespace mirelon::engine
