// Every stream open restores the active song: at the same rate at once, at
// another rate after its stems are prepared again on native-audio-reprepare,
// at the position where it was. Device selection and device loss alike.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/base/units.h"
#include "engine/songs/song_slots.h"
#include "tests/engine/songs/support/song_harness.h"

namespace mirelon::engine {
namespace {

using namespace std::chrono_literals;
using test::SongHarness;

constexpr std::uint32_t kCdRate = 44100;

// Both songs kept: "A" active, "B" beside it.
void load_two_songs(SongHarness& s) {
  s.preparer->set_stem(SongHarness::url("A", "a"), 40.0, 0.25f);
  s.preparer->set_stem(SongHarness::url("B", "b"), 2.0, 0.5f);
  ASSERT_TRUE(s.prefetch("B", 1, SongHarness::request("B", {"b"})));
  ASSERT_TRUE(s.load("A", 1, SongHarness::request("A", {"a"})));
}

TEST(ReprepareTest, ARateChangePreparesTheActiveSongFirstAndResumesItWhereItWas) {
  SongHarness s;
  load_two_songs(s);
  s.play(30 * 48000);
  s.h.pump(480);  // the song now stands at 30.01 s

  s.select_device("fake:cd");
  ASSERT_TRUE(s.wait_until([&] { return s.slot("B") && s.slot("B")->sample_rate == kCdRate; }));
  ASSERT_TRUE(s.wait_until([&] { return !s.repreparing(); }));

  EXPECT_EQ(s.preparer->stem_texts(),
            (std::vector<std::string>{test::stem_text(40.0, 0.25f), test::stem_text(2.0, 0.5f)}))
      << "the active song first";
  EXPECT_EQ(s.preparer->stem_rates(), (std::vector<std::uint32_t>{kCdRate, kCdRate}));
  const SongSlot a = *s.slot("A");
  EXPECT_EQ(a.sample_rate, kCdRate);
  EXPECT_EQ(a.duration_sec, 40.0);
  EXPECT_EQ(a.stems[0].pcm->sample_rate(), kCdRate);
  EXPECT_EQ(s.active_song(), "A");

  // Playing again, with no fade, from 30.01 s at the new rate.
  s.h.pump(16);
  EXPECT_EQ(s.h.engine().status().position(), core::seconds_to_frames(1440480.0 / 48000.0, kCdRate) + 16);
  EXPECT_TRUE(s.h.engine().status().playing());
  EXPECT_TRUE(s.h.errors().empty());
}

TEST(ReprepareTest, APausedSongComesBackAtItsPosition) {
  struct Case {
    std::uint64_t frame;  // at 48 kHz
    std::uint64_t expected;  // at 44.1 kHz
  };
  for (const Case c : {Case{600000, 551250}, Case{0, 0}}) {
    SongHarness s;
    load_two_songs(s);
    // Positioned without playing, as a seek leaves it.
    ASSERT_TRUE(s.h.engine().send_command(core::MixerCommand::Seek{c.frame}));
    s.h.pump(16);
    ASSERT_EQ(s.h.engine().status().position(), c.frame);

    s.select_device("fake:cd");
    ASSERT_TRUE(s.wait_until([&] { return !s.repreparing() && s.slot("B")->sample_rate == kCdRate; }));
    s.h.pump(16);
    EXPECT_EQ(s.h.engine().status().position(), c.expected) << c.frame;
    EXPECT_FALSE(s.h.engine().status().playing());
  }
}

TEST(ReprepareTest, AfterADeviceLossTheSongPlaysOnAtItsPositionOnTheDefaultDevice) {
  SongHarness s;
  s.select_device("fake:b");
  load_two_songs(s);
  s.play(48000);
  s.h.pump(480);
  const auto lost = s.h.live_stream().id;
  s.h.clock->advance(500ms);
  ASSERT_TRUE(s.h.fake.raise_error(lost, "unplugged"));
  s.h.open_stream();  // served after the recovery and its restore

  EXPECT_EQ(s.h.live_stream().device_id, "a");
  EXPECT_TRUE(s.preparer->stem_rates().empty()) << "the same rate: nothing prepared again";
  s.h.pump(16);
  EXPECT_EQ(s.h.engine().status().position(), 48000u + 480u + 16u);
  EXPECT_TRUE(s.h.engine().status().playing());
  EXPECT_NEAR(s.render_left(256), 0.25f, 1e-4f);
  EXPECT_EQ(s.h.errors(), (std::vector<nlohmann::json>{test::error_event("device-lost", "unplugged")}));
}

TEST(ReprepareTest, AfterADeviceLossAtAnotherRateTheSongIsPreparedAgainAndResumes) {
  SongHarness s;
  load_two_songs(s);
  s.play(48000);
  s.h.pump(480);
  s.h.fake.set_default_device("cd");
  s.h.clock->advance(500ms);
  ASSERT_TRUE(s.h.fake.raise_error(s.h.live_stream().id, "unplugged"));
  ASSERT_TRUE(s.wait_until([&] { return s.slot("B") && s.slot("B")->sample_rate == kCdRate; }));
  ASSERT_TRUE(s.wait_until([&] { return !s.repreparing(); }));

  EXPECT_EQ(s.h.live_stream().device_id, "cd");
  s.h.pump(16);
  EXPECT_EQ(s.h.engine().status().position(), core::seconds_to_frames(48480.0 / 48000.0, kCdRate) + 16);
  EXPECT_TRUE(s.h.engine().status().playing()) << "the engine's playing flag decides";
}

TEST(ReprepareTest, AfterReprepareTheEnginesPlayingFlagDecides) {
  SongHarness s;
  load_two_songs(s);
  s.play(48000);
  s.h.pump(480);
  // The front end paused meanwhile; the mixer had not heard of it yet.
  const auto held = s.preparer->hold_next_stem();
  s.select_device("fake:cd");
  ASSERT_TRUE(held->wait_until_entered());
  s.h.engine().lock_state()->playing = false;
  held->release();
  ASSERT_TRUE(s.wait_until([&] { return !s.repreparing(); }));
  s.h.pump(16);
  EXPECT_FALSE(s.h.engine().status().playing());
  EXPECT_EQ(s.h.engine().status().position(), core::seconds_to_frames(48480.0 / 48000.0, kCdRate));
}

TEST(ReprepareTest, ASongLoadedWhileAnotherPlayedStaysStoppedAfterARateChange) {
  // Whether B is kept or prepared by its load, it waits at its start until
  // the front end plays it; a device change must not start it.
  for (const bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "kept" : "prepared");
    SongHarness s;
    load_two_songs(s);
    s.play(48000);
    s.h.pump(480);
    if (kept) {
      ASSERT_TRUE(s.load("B", 2, SongHarness::request("B", {"b"})));
    } else {
      s.preparer->set_stem(SongHarness::url("C", "c"), 3.0, 0.5f);
      ASSERT_TRUE(s.load("C", 1, SongHarness::request("C", {"c"})));
    }
    s.h.pump(16);
    ASSERT_FALSE(s.h.engine().status().playing());

    s.select_device("fake:cd");
    ASSERT_TRUE(s.wait_until([&] { return !s.repreparing(); }));
    s.h.pump(16);
    EXPECT_FALSE(s.h.engine().status().playing());
    EXPECT_EQ(s.h.engine().status().position(), 0u);
  }
}

TEST(ReprepareTest, ANewerStreamStopsTheOlderReprepare) {
  SongHarness s;
  load_two_songs(s);
  const auto kept = s.slot("A")->stems[0].pcm;
  const auto held = s.preparer->hold_next_stem();
  s.select_device("fake:cd");
  ASSERT_TRUE(held->wait_until_entered());
  // Back at 48 kHz: the slots fit again and the song is reinstalled at once.
  s.select_device("fake:a");
  held->release();
  ASSERT_TRUE(s.wait_until([&] { return !s.repreparing(); }));

  EXPECT_EQ(s.preparer->stem_rates(), (std::vector<std::uint32_t>{kCdRate})) << "B was never started";
  EXPECT_EQ(s.slot("A")->sample_rate, 48000u);
  EXPECT_EQ(s.slot("A")->stems[0].pcm, kept);
  EXPECT_EQ(s.slot("B")->sample_rate, 48000u);
}

TEST(ReprepareTest, ASongThatNoLongerDecodesIsDroppedAndTheOthersStillPrepared) {
  SongHarness s;
  load_two_songs(s);
  s.preparer->break_stem(SongHarness::url("A", "a"));
  s.select_device("fake:cd");
  ASSERT_TRUE(s.wait_until([&] { return s.slot("B") && s.slot("B")->sample_rate == kCdRate; }));
  ASSERT_TRUE(s.wait_until([&] { return !s.repreparing(); }));

  EXPECT_EQ(s.h.errors(), (std::vector<nlohmann::json>{
                              test::error_event("decode-failed", "Invalid data found when processing input")}));
  EXPECT_EQ(s.slot_ids(), (std::vector<std::string>{"B"}));
  EXPECT_EQ(s.active_song(), std::nullopt);
}

}  // namespace
}  // namespace mirelon::engine
