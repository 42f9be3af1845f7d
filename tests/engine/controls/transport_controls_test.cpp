// The transport and master controls through AudioEngine on the fake output
// host: the state each one stores, the position events, and what the mixer
// then renders (a fade-in, a click pre-roll, the master level, a crossfade
// retired by the housekeeping thread once its deadline has passed).

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cmath>
#include <limits>
#include <vector>

#include "commands/records/shell_engine_events.h"
#include "tests/engine/controls/control_fixtures.h"
#include "tests/engine/support/engine_harness.h"

namespace mirelon::engine {
namespace {

using namespace std::chrono_literals;
using test::EngineHarness;
using test::sample;

// Non-finite inputs check that play and set_master_volume take them without disturbing the mix.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Expected payload of a position event; jumps defaults to 0.
nlohmann::json position(double seconds, bool playing, std::uint64_t jumps = 0) {
  return {{"positionSec", seconds}, {"playing", playing}, {"jumps", jumps}};
}

// An engine with a stream and an active song "song" of one stem at 0.25,
// 4 seconds long, installed but not playing.
struct Playing {
  Playing() {
    h.start();
    h.open_stream();
    h.settle();  // the open's own restore of the active song comes first
    // play=false leaves the transport stopped, so each test picks its own play arguments.
    test::install_active_song(h.engine(), test::song_slot("song", {source}), /*play=*/false);
  }
  // Declared before h, so the source outlives the engine; the test keeps this reference to watch
  // its reference count. 192000 frames at 48 kHz is 4 seconds.
  core::Ref<core::PcmSource> source = test::stereo_source(192000, 0.25f, 0.25f);
  EngineHarness h;
};

TEST(TransportControls, PlayFadesInFromTheOffset) {
  Playing p;
  // Offset 0.5 s is frame 24000 and a 0.1 s fade is 4800 frames, so after 4800 rendered frames the
  // position is 28800 and the fade has just reached full level.
  p.h.engine().play(0.5, 0.1, 0);
  EXPECT_TRUE(p.h.engine().lock_state()->playing);
  // The position event is emitted at once with the requested offset, before anything is rendered.
  EXPECT_EQ(p.h.events(commands::kPositionEvent), std::vector<nlohmann::json>{position(0.5, true)});

  const std::vector<float> out = p.h.pump(4800);
  EXPECT_EQ(p.h.engine().status().position(), 24000u + 4800u);
  EXPECT_LT(std::fabs(sample(out, 0, 0)), 0.001f) << "from -60 dB";
  EXPECT_NEAR(sample(out, 2400, 0), 0.125f, 0.002f) << "halfway up a straight line";
  EXPECT_NEAR(sample(out, 4799, 1), 0.25f, 0.001f);
}

TEST(TransportControls, PlayWithoutAFadeHasOnlyTheTransportRamp) {
  Playing p;
  // -5 s is clamped to 0 in both the event and the start frame.
  p.h.engine().play(-5, 0, 0);
  EXPECT_EQ(p.h.events(commands::kPositionEvent), std::vector<nlohmann::json>{position(0, true)});
  const std::vector<float> out = p.h.pump(480);
  EXPECT_EQ(p.h.engine().status().position(), 480u) << "a negative offset starts at frame 0";
  EXPECT_LT(sample(out, 10, 0), 0.25f) << "the 5 ms transport ramp";
  EXPECT_FLOAT_EQ(sample(out, 300, 0), 0.25f) << "then the voice's own gain at once";

  // A play while playing is ignored by the mixer; its event reports the offset asked for.
  p.h.engine().play(kNaN, 0, 0);
  p.h.pump(480);
  // The position goes on from 480 to 960, so the NaN play neither sought nor restarted.
  EXPECT_EQ(p.h.engine().status().position(), 960u);
  EXPECT_EQ(p.h.events(commands::kPositionEvent).back(), position(0, true));
}

// The third argument is a pre-roll count. With no click set it is skipped. With clicks at -2 s and
// -1 s, 96000 frames of clicks play first while the song position stays at 0.
TEST(TransportControls, PreRollPlaysClicksOnlyWhenTheSongHasAClick) {
  {
    Playing p;
    p.h.engine().play(0, 0, 2);
    p.h.pump(4800);
    EXPECT_EQ(p.h.engine().status().position(), 4800u) << "no click voice: no pre-roll";
  }
  Playing p;
  // One click a second, two of them before the song starts.
  p.h.engine().set_click(engine::ClickConfig{
      .times = {-2, -1, 0, 1}, .levels = {0, 0, 0, 0}, .voices = {{1000, 1, 0.01}}, .outputs = std::nullopt});
  p.h.engine().play(0, 0, 2);
  const std::vector<float> first_second = p.h.pump(48000);
  const std::vector<float> second_second = p.h.pump(48000);
  // Pre-roll frames do not advance the song position.
  EXPECT_EQ(p.h.engine().status().position(), 0u) << "96000 frames of clicks first";
  EXPECT_EQ(sample(first_second, 1000, 0), 0.0f) << "between clicks: the stems wait";
  EXPECT_NEAR(sample(second_second, 12, 0), 0.99923f, 1e-4f) << "the click one second before the song";
  EXPECT_EQ(sample(second_second, 1000, 1), 0.0f);

  const std::vector<float> song = p.h.pump(4800);
  EXPECT_EQ(p.h.engine().status().position(), 4800u);
  // The click at time 0 adds to the stem's 0.25.
  EXPECT_NEAR(sample(song, 12, 0), 0.25f + 0.99923f, 1e-4f) << "the song's first beat over its stem";
  EXPECT_FLOAT_EQ(sample(song, 1000, 0), 0.25f);
}

TEST(TransportControls, PauseReportsTheRenderedPositionAndStopReportsZero) {
  Playing p;
  p.h.engine().play(0, 0, 0);
  p.h.pump(4800);
  p.h.engine().pause();
  EXPECT_FALSE(p.h.engine().lock_state()->playing);
  // 4800 frames at 48 kHz is 0.1 s, the position already rendered when pause was called.
  EXPECT_EQ(p.h.events(commands::kPositionEvent).back(), position(0.1, false)) << "the last buffer before the pause";
  p.h.pump(1024);
  EXPECT_FALSE(p.h.engine().status().playing());

  p.h.engine().stop();
  EXPECT_EQ(p.h.events(commands::kPositionEvent).back(), position(0, false));
  p.h.pump(256);
  EXPECT_EQ(p.h.engine().status().position(), 0u);
  // Three events in all: the play, the pause and the stop.
  EXPECT_EQ(p.h.events(commands::kPositionEvent).size(), 3u);
}

// Each row runs on a fresh engine and lists the statuses reported to the media player in order; a
// control that leaves the transport as it was reports nothing.
TEST(TransportControls, EachControlReportsTheTransportStateItLeavesForTheMediaPlayer) {
  using S = shell::PlaybackStatus;
  struct Row {
    const char* what;
    std::function<void(AudioEngine&)> act;
    std::vector<S> reported;
  };
  const Row rows[] = {
      {"play", [](AudioEngine& e) { e.play(0, 0, 0); }, {S::Playing}},
      {"play, pause", [](AudioEngine& e) { e.play(0, 0, 0), e.pause(); }, {S::Playing, S::Paused}},
      {"play, stop", [](AudioEngine& e) { e.play(0, 0, 0), e.stop(); }, {S::Playing, S::Stopped}},
      {"pause twice", [](AudioEngine& e) { e.pause(), e.pause(); }, {S::Paused, S::Paused}},
      {"crossfade out", [](AudioEngine& e) { e.crossfade_out(1, true); }, {S::Stopped}},
      {"crossfade out twice: the second has no song", [](AudioEngine& e) { e.crossfade_out(1, true), e.crossfade_out(1, true); },
       {S::Stopped}},
      {"evict the active song", [](AudioEngine& e) { e.evict_song("song"); }, {S::Stopped}},
      {"evict another song", [](AudioEngine& e) { e.evict_song("other"); }, {}},
      {"prepare for another song", [](AudioEngine& e) { e.prepare_for_new_song("other"); }, {S::Stopped}},
      {"prepare for the active song", [](AudioEngine& e) { e.prepare_for_new_song("song"); }, {}},
      {"dispose of everything", [](AudioEngine& e) { e.dispose_all(); }, {S::Stopped}},
      {"master volume", [](AudioEngine& e) { e.set_master_volume(-6); }, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Playing p;
    row.act(p.h.engine());
    EXPECT_EQ(p.h.playback(), row.reported);
  }
}

TEST(TransportControls, MasterVolume) {
  struct Case {
    double db;
    float gain;
  };
  // -99.99 dB still passes a gain of about 1e-5. -100 dB, NaN and both infinities all silence the
  // mix, while the stored value is the raw input in every case.
  const std::vector<Case> cases = {{-6, 0.5011872f}, {-100, 0.0f}, {kNaN, 0.0f}, {kInf, 0.0f}, {-kInf, 0.0f},
                                   {0, 1.0f},        {-99.99, 1.0000115e-5f}};
  Playing p;
  p.h.engine().play(0, 0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db);
    p.h.engine().set_master_volume(c.db);
    const double stored = p.h.engine().lock_state()->master_volume_db;
    // NaN never equals itself, so NaN is accepted when both sides are NaN.
    EXPECT_TRUE(stored == c.db || (std::isnan(stored) && std::isnan(c.db))) << "stored as given";
    // 1024 frames is past the 480 frames of a 10 ms ramp, so frame 1023 shows the settled level.
    const std::vector<float> out = p.h.pump(1024);  // past the 10 ms ramp
    EXPECT_NEAR(sample(out, 1023, 0), 0.25f * c.gain, 1e-7f);
  }
  // The single event is the play's; volume changes emit none.
  EXPECT_TRUE(p.h.events(commands::kPositionEvent).size() == 1u) << "no event of its own";
}

// Without a stream, state and events still change. When a stream opens later, the stored master
// volume is applied but the play is not replayed.
TEST(TransportControls, WithoutAStreamTheCommandsAreDroppedAndTheStateStands) {
  EngineHarness h;
  h.start();
  h.engine().set_master_volume(-6);
  h.engine().play(1.5, 0, 0);
  EXPECT_TRUE(h.engine().lock_state()->playing);
  h.engine().stop();
  EXPECT_EQ(h.events(commands::kPositionEvent), (std::vector<nlohmann::json>{position(1.5, true), position(0, false)}));

  // The stored level is the master gain of the stream opened later; the
  // play was not kept for it.
  h.open_stream();
  h.settle();  // the open's own restore of the active song comes first
  test::install_active_song(h.engine(), test::song_slot("song", {test::stereo_source(4800, 0.25f, 0.25f)}),
                            /*play=*/false);
  h.pump(256);
  EXPECT_FALSE(h.engine().status().playing());
  h.engine().play(0, 0, 0);
  const std::vector<float> out = h.pump(1024);
  // The stored -6 dB applies: 0.25 × 0.5011872.
  EXPECT_NEAR(sample(out, 1000, 0), 0.25f * 0.5011872f, 1e-7f);
}

// With no active song, crossfade_out issues no token and sets no deadline, and the mixer's token
// stays 0.
TEST(TransportControls, CrossfadeWithoutAnActiveSongDoesNothing) {
  EngineHarness h;
  h.start();
  h.open_stream();
  h.engine().crossfade_out(2, true);
  {
    EngineLock state = h.engine().lock_state();
    EXPECT_EQ(state->crossfade_token, 0u);
    EXPECT_FALSE(state->crossfade_deadline.has_value());
  }
  h.pump(256);
  EXPECT_EQ(h.engine().status().crossfade_token(), 0u) << "nothing posted";
}

// The crossfade drops the active slot at once, keeps the other slot, posts token 1 and sets the
// deadline 100 ms past the 2 s fade. Housekeeping retires the outgoing voice only after the fake
// clock passes that deadline.
TEST(TransportControls, CrossfadeFadesTheSongOutAndRetiresItAfterItsDeadline) {
  Playing p;
  // A second song kept beside the active one.
  {
    EngineLock state = p.h.engine().lock_state();
    // Inserted before the active slot, so the check below shows that only the outgoing slot is
    // removed.
    state->slots.insert(state->slots.begin(), test::song_slot("next", {test::stereo_source(16, 0, 0)}));
  }
  p.h.engine().play(0, 0, 0);
  p.h.pump(480);
  // The deadline is measured from the fake clock at the moment of the call.
  const core::Clock::time_point start = p.h.clock->now();
  p.h.engine().crossfade_out(2, true);
  {
    EngineLock state = p.h.engine().lock_state();
    EXPECT_FALSE(state->active_song.has_value());
    ASSERT_EQ(state->slots.size(), 1u) << "the outgoing song's slot is dropped";
    EXPECT_EQ(state->slots[0].song_id, "next");
    EXPECT_FALSE(state->playing);
    EXPECT_EQ(state->crossfade_token, 1u);
    EXPECT_EQ(state->crossfade_deadline, start + 2100ms);
  }
  std::vector<float> out = p.h.pump(48000);
  EXPECT_GE(p.h.engine().status().outgoing_position(), 0);
  EXPECT_EQ(p.h.engine().status().crossfade_token(), 1u);
  // Frame 24000 is a quarter of the way through the 96000-frame fade from 1 to 0.001, so the gain
  // is 1 − 0.999 × 0.25.
  EXPECT_NEAR(sample(out, 24000, 0), 0.25f * (1.0f - 0.999f / 4.0f), 1e-3f) << "a straight line to -60 dB";
  out = p.h.pump(48000);
  EXPECT_NEAR(sample(out, 47999, 0), 0.25f * 0.001f, 1e-5f);

  // Twenty passes reach 2.0 s, still short of the 2.1 s deadline.
  for (int pass = 1; pass <= 20; ++pass) p.h.housekeeping_pass();  // up to 2.0 s
  p.h.pump(256);
  EXPECT_GE(p.h.engine().status().outgoing_position(), 0) << "still before the deadline";
  EXPECT_TRUE(p.h.engine().lock_state()->crossfade_deadline.has_value());

  p.h.housekeeping_pass();  // 2.1 s: the deadline has passed
  EXPECT_FALSE(p.h.engine().lock_state()->crossfade_deadline.has_value());
  p.h.pump(256);
  EXPECT_EQ(p.h.engine().status().outgoing_position(), -1) << "retired";
  // One more pass after the voice is retired lets the engine release its reference to the source.
  p.h.housekeeping_pass();
  EXPECT_EQ(p.source->ref_count_for_testing(), 1u) << "and freed, the test's reference left";
}

TEST(TransportControls, CrossfadeWithoutFadeKeepsTheLevel) {
  Playing p;
  p.h.engine().play(0, 0, 0);
  p.h.pump(480);
  p.h.engine().crossfade_out(2, false);
  const std::vector<float> out = p.h.pump(48000);
  // With fade false, the outgoing song stays at full level through the crossfade.
  EXPECT_FLOAT_EQ(sample(out, 47999, 0), 0.25f);
}

TEST(TransportControls, AnEndlessCrossfadeNeitherWrapsNorOverflows) {
  Playing p;
  p.h.engine().play(0, 0, 0);
  p.h.pump(480);
  // 1e300 s saturates the deadline to time_point::max and the fade to 2^32 − 1 frames, so after
  // one second the level has barely fallen and housekeeping never retires the voice.
  p.h.engine().crossfade_out(1e300, true);
  EXPECT_EQ(p.h.engine().lock_state()->crossfade_deadline, core::Clock::time_point::max());
  const std::vector<float> out = p.h.pump(48000);
  EXPECT_NEAR(sample(out, 47999, 0), 0.25f, 1e-4f) << "the fade spans 2^32 - 1 frames, not its low 32 bits";
  p.h.housekeeping_pass();
  p.h.pump(256);
  EXPECT_GE(p.h.engine().status().outgoing_position(), 0);
}

TEST(TransportControls, ALaterCrossfadeReplacesTokenAndDeadline) {
  Playing p;
  p.h.engine().crossfade_out(5, true);
  test::install_active_song(p.h.engine(), test::song_slot("other", {test::stereo_source(4800, 0.5f, 0.5f)}));
  p.h.engine().crossfade_out(0.5, true);
  EngineLock state = p.h.engine().lock_state();
  EXPECT_EQ(state->crossfade_token, 2u);
  // The second crossfade bumps the token to 2 and replaces the deadline with 0.5 s plus the 100 ms
  // margin; its own song's slot is dropped too, leaving none.
  EXPECT_EQ(state->crossfade_deadline, p.h.clock->now() + 600ms);
  EXPECT_TRUE(state->slots.empty());
}

}  // namespace
}  // namespace mirelon::engine
