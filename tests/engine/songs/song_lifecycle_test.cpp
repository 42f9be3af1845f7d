// The operations that end or tidy up songs (evict, cancel, prepare for a
// new song, dispose of everything) and the waveform of a kept song.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/songs/song_slots.h"
#include "tests/engine/songs/support/song_harness.h"

namespace mirelon::engine {
namespace {

using test::error_of;
using test::SongHarness;

// "A" playing (0.25 on both channels), "B" kept beside it.
void play_a_keep_b(SongHarness& s) {
  // B is prefetched first, so the later load makes A the active song; a left sample of 0.25 shows
  // A is playing.
  ASSERT_TRUE(s.prefetch("B", 1, SongHarness::request("B", {"b"})));
  ASSERT_TRUE(s.load("A", 1, SongHarness::request("A", {"a"})));
  s.play();
  ASSERT_NEAR(s.render_left(512), 0.25f, 1e-4f);
}

// Evicting a kept song leaves playback running. Evicting the active song clears the active song,
// clears the playing flag and silences the output.
TEST(SongLifecycleTest, EvictingTheActiveSongUnloadsItAndAKeptOneOnlyDropsIt) {
  SongHarness s;
  play_a_keep_b(s);
  s.h.engine().evict_song("B");
  EXPECT_EQ(s.slot_ids(), (std::vector<std::string>{"A"}));
  EXPECT_NEAR(s.render_left(512), 0.25f, 1e-4f) << "still playing";
  EXPECT_TRUE(s.h.engine().lock_state()->playing);

  s.h.engine().evict_song("A");
  EXPECT_TRUE(s.slot_ids().empty());
  EXPECT_EQ(s.active_song(), std::nullopt);
  EXPECT_FALSE(s.h.engine().lock_state()->playing);
  EXPECT_EQ(s.render_left(512), 0.0f) << "unloaded";

  s.h.engine().evict_song("nothing");  // names nothing: nothing changes
}

// A load held in preparation is cancelled by evicting its song. Evicting sets no cancellation
// mark, so a new load at generation 4 succeeds.
TEST(SongLifecycleTest, EvictingASongWhilePreparingCancelsItWithoutAMark) {
  SongHarness s;
  const auto held = s.preparer->hold_next_preparation();
  auto load = s.load_async("song", 4, SongHarness::request("song", {"a"}));
  ASSERT_TRUE(held->wait_until_entered());
  s.h.engine().evict_song("song");
  held->release();
  EXPECT_EQ(error_of(load.get()), "cancelled");
  EXPECT_TRUE(held->saw_cancel());
  EXPECT_TRUE(s.load("song", 4, SongHarness::request("song", {"a"}))) << "no cancellation mark was set";
}

// A mark at 3 cancels a new generation 3 load at once but spares the held generation 5. A mark at
// 6 cancels the running generation 6. For "other", the stored mark stays 7 after a lower cancel at
// 4.
TEST(SongLifecycleTest, CancelLoadCancelsUpToItsGenerationAndKeepsTheHighestMark) {
  SongHarness s;
  const auto held = s.preparer->hold_next_preparation();
  auto fifth = s.load_async("song", 5, SongHarness::request("song", {"a"}));
  ASSERT_TRUE(held->wait_until_entered());
  s.h.engine().cancel_load("song", 3);
  EXPECT_EQ(error_of(s.load("song", 3, SongHarness::request("song", {"a"}))), "cancelled");
  held->release();
  EXPECT_TRUE(fifth.get()) << "generation 5 is above the mark";

  const auto held_again = s.preparer->hold_next_preparation();
  auto sixth = s.load_async("song", 6, SongHarness::request("song", {"b"}));
  ASSERT_TRUE(held_again->wait_until_entered());
  s.h.engine().cancel_load("song", 6);
  held_again->release();
  EXPECT_EQ(error_of(sixth.get()), "cancelled");

  s.h.engine().cancel_load("other", 7);
  s.h.engine().cancel_load("other", 4);
  EXPECT_EQ(s.h.engine().lock_state()->cancelled_generation.at("other"), 7u);
}

// Every slot but B is dropped and the active A is unloaded, with playback stopped. A's running
// load is cancelled while B's completes and becomes active.
TEST(SongLifecycleTest, PreparingForANewSongDropsAndCancelsEveryOtherSong) {
  SongHarness s;
  play_a_keep_b(s);
  const auto a_held = s.preparer->hold_next_preparation();
  auto a_load = s.load_async("A", 2, SongHarness::request("A", {"a", "x"}));
  ASSERT_TRUE(a_held->wait_until_entered());
  const auto b_held = s.preparer->hold_next_preparation();
  auto b_load = s.load_async("B", 2, SongHarness::request("B", {"b", "y"}));
  ASSERT_TRUE(b_held->wait_until_entered());

  s.h.engine().prepare_for_new_song("B");
  EXPECT_EQ(s.slot_ids(), (std::vector<std::string>{"B"}));
  EXPECT_EQ(s.active_song(), std::nullopt);
  EXPECT_FALSE(s.h.engine().lock_state()->playing);
  EXPECT_EQ(s.render_left(512), 0.0f) << "A unloaded";
  a_held->release();
  b_held->release();
  EXPECT_EQ(error_of(a_load.get()), "cancelled");
  EXPECT_TRUE(a_held->saw_cancel());
  EXPECT_TRUE(b_load.get()) << "B's load goes on";
  EXPECT_FALSE(b_held->saw_cancel());
  EXPECT_EQ(s.active_song(), "B");

  // For the active song itself: only the other songs go.
  ASSERT_TRUE(s.prefetch("C", 1, SongHarness::request("C", {"c"})));
  // With B already active, the call removes only the kept C and leaves B active.
  s.h.engine().prepare_for_new_song("B");
  EXPECT_EQ(s.slot_ids(), (std::vector<std::string>{"B"}));
  EXPECT_EQ(s.active_song(), "B");
}

// dispose_all clears every map in the state, including cancellation marks and pushed stems, and
// cancels the held load of C.
TEST(SongLifecycleTest, DisposingOfEverythingForgetsSongsLoadsGenerationsAndPushedStems) {
  SongHarness s;
  play_a_keep_b(s);
  s.h.engine().cancel_load("Z", 9);
  s.h.engine().push_stem_bytes("https://cdn.test/x.m4a", test::stem_bytes(1.0, 0.5f));
  const auto held = s.preparer->hold_next_preparation();
  auto load = s.load_async("C", 1, SongHarness::request("C", {"c"}));
  ASSERT_TRUE(held->wait_until_entered());

  s.h.engine().dispose_all();
  {
    // The braces keep the engine lock only for these checks, and it is released before rendering.
    EngineLock state = s.h.engine().lock_state();
    EXPECT_TRUE(state->slots.empty());
    EXPECT_TRUE(state->loads.empty());
    EXPECT_TRUE(state->prefetches.empty());
    EXPECT_TRUE(state->latest_generation.empty());
    EXPECT_TRUE(state->cancelled_generation.empty());
    EXPECT_TRUE(state->pushed_stems.empty());
    EXPECT_FALSE(state->active_song);
    EXPECT_FALSE(state->playing);
    EXPECT_FALSE(state->crossfade_deadline);
  }
  EXPECT_EQ(s.render_left(512), 0.0f);
  held->release();
  EXPECT_EQ(error_of(load.get()), "cancelled");
  // A song dropped by dispose_all has no slot, so asking for its waveform fails.
  const auto mipmap = s.h.engine().get_mipmap("A");
  ASSERT_FALSE(mipmap);
  EXPECT_EQ(mipmap.error().text, "no slot for song A");
}

// Copies four bytes into a float with memcpy, so the read works at any offset in the byte buffer.
float float_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  float value = 0;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// B has a 1.0 s stem at 0.5 and a 0.5 s stem at 0.25. At 48 kHz the song spans 48000 frames.
TEST(SongLifecycleTest, TheWaveformOfAKeptSongThatIsNotPlaying) {
  SongHarness s;
  s.preparer->set_stem(SongHarness::url("B", "b"), 1.0, 0.5f);
  s.preparer->set_stem(SongHarness::url("B", "c"), 0.5, 0.25f);
  ASSERT_TRUE(s.load("A", 1, SongHarness::request("A", {"a"})));
  ASSERT_TRUE(s.prefetch("B", 1, SongHarness::request("B", {"b", "c"})));
  const auto mipmap = s.h.engine().get_mipmap("B");
  ASSERT_TRUE(mipmap) << mipmap.error().text;
  // Buckets of 256 frames, rounded up: (48000 + 255) / 256 = 188, giving 16 + 8 × 188 = 1520
  // bytes, a 16-byte header and a float pair for each bucket.
  const std::size_t buckets = (48000 + 255) / 256;
  ASSERT_EQ(mipmap->size(), 16 + 8 * buckets);
  EXPECT_EQ(float_at(*mipmap, 16), 0.0f);       // the first bucket's minimum
  EXPECT_EQ(float_at(*mipmap, 20), 0.75f);      // and maximum: both stems
  // The last bucket lies past frame 24000, where the shorter stem has ended, so its maximum is 0.5
  // from the longer stem alone.
  EXPECT_EQ(float_at(*mipmap, 16 + 8 * (buckets - 1) + 4), 0.5f);  // the last: one stem

  // A stem of zero seconds still prefetches, but the song has no frames, so its waveform request
  // fails.
  s.preparer->set_stem(SongHarness::url("E", "e"), 0.0, 0.5f);
  ASSERT_TRUE(s.prefetch("E", 1, SongHarness::request("E", {"e"})));
  const auto empty = s.h.engine().get_mipmap("E");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text, "song has no decoded frames");
}

}  // namespace
}  // namespace mirelon::engine
