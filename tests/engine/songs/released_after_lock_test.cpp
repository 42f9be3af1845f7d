// What the engine drops (a kept song's prepared audio and compressed
// stems) is freed only once the engine lock is released: freeing a song of
// 32 stems takes long enough to stall every command waiting on the lock.
// Each path that drops audio, with stems whose frees count whether the
// freeing thread held the engine lock.

#include <gtest/gtest.h>

#include <memory>

#include "engine/songs/song_slots.h"
#include "tests/engine/songs/support/song_harness.h"

namespace mirelon::engine {
namespace {

using test::FreeCounts;
using test::SongHarness;

class ReleasedAfterLockTest : public ::testing::Test {
 protected:
  ReleasedAfterLockTest() { s.preparer->watch_frees(counts); }

  // Frees so far; none of them, ever, under the engine lock.
  int freed() const {
    EXPECT_EQ(counts->under_engine_lock, 0);
    return counts->freed;
  }

  const std::shared_ptr<FreeCounts> counts = std::make_shared<FreeCounts>();
  SongHarness s;
};

TEST_F(ReleasedAfterLockTest, TheSlotALoadEvicts) {
  ASSERT_TRUE(s.prefetch("A", 1, SongHarness::request("A", {"a", "b"})));
  ASSERT_TRUE(s.prefetch("B", 1, SongHarness::request("B", {"a"})));
  const int before = freed();
  ASSERT_TRUE(s.load("C", 1, SongHarness::request("C", {"a"})));
  EXPECT_EQ(s.slot_ids(), (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(freed() - before, 4) << "A's two stems, audio and compressed";
}

TEST_F(ReleasedAfterLockTest, TheSlotAPrefetchEvicts) {
  ASSERT_TRUE(s.prefetch("A", 1, SongHarness::request("A", {"a"})));
  ASSERT_TRUE(s.prefetch("B", 1, SongHarness::request("B", {"a"})));
  const int before = freed();
  ASSERT_TRUE(s.prefetch("C", 1, SongHarness::request("C", {"a"})));
  EXPECT_EQ(s.slot_ids(), (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(freed() - before, 2);
}

TEST_F(ReleasedAfterLockTest, TheSlotASongReplacesWithNewStems) {
  ASSERT_TRUE(s.load("A", 1, SongHarness::request("A", {"a"})));
  const int before = freed();
  ASSERT_TRUE(s.prefetch("B", 1, SongHarness::request("B", {"b"})));
  ASSERT_TRUE(s.prefetch("B", 2, SongHarness::request("B", {"c"})));
  EXPECT_EQ(freed() - before, 2) << "B's first slot";
}

TEST_F(ReleasedAfterLockTest, TheOldRateAudioOfARepreparation) {
  ASSERT_TRUE(s.prefetch("B", 1, SongHarness::request("B", {"b"})));
  ASSERT_TRUE(s.load("A", 1, SongHarness::request("A", {"a", "b"})));
  s.h.pump(480);  // the mixer takes A's table, and drops it with the stream
  const int before = freed();
  s.select_device("fake:cd");
  ASSERT_TRUE(s.wait_until([&] { return !s.repreparing() && s.slot("B")->sample_rate == 44100; }));
  EXPECT_EQ(freed() - before, 3) << "the audio of A's two stems and B's one at 48 kHz";
  EXPECT_EQ(s.slot("A")->sample_rate, 44100u);
}

TEST_F(ReleasedAfterLockTest, TheSlotOfASongThatNoLongerPrepares) {
  s.preparer->set_stem(SongHarness::url("A", "a"), 1.0, 0.25f);
  s.preparer->set_stem(SongHarness::url("A", "b"), 2.0, 0.5f);
  ASSERT_TRUE(s.load("A", 1, SongHarness::request("A", {"a", "b"})));
  s.h.pump(480);
  s.preparer->break_stem(SongHarness::url("A", "b"));
  const int before = freed();
  s.select_device("fake:cd");
  ASSERT_TRUE(s.wait_until([&] { return !s.repreparing() && s.slot_ids().empty(); }));
  // Both stems, audio and compressed, and the first stem's audio at the new
  // rate, made before the second failed.
  EXPECT_EQ(freed() - before, 5);
  EXPECT_EQ(s.active_song(), std::nullopt);
}

TEST_F(ReleasedAfterLockTest, TheSlotsOfTheLifecycleAndTheCrossfade) {
  ASSERT_TRUE(s.prefetch("A", 1, SongHarness::request("A", {"a"})));
  ASSERT_TRUE(s.load("B", 1, SongHarness::request("B", {"b"})));
  int before = freed();
  s.h.engine().evict_song("A");
  EXPECT_EQ(freed() - before, 2);

  // The mixer keeps the outgoing song's audio; its compressed stem goes.
  before = freed();
  s.h.engine().crossfade_out(0.1, true);
  EXPECT_EQ(s.slot_ids(), std::vector<std::string>{});
  EXPECT_EQ(freed() - before, 1);

  ASSERT_TRUE(s.prefetch("C", 1, SongHarness::request("C", {"c"})));
  ASSERT_TRUE(s.prefetch("D", 1, SongHarness::request("D", {"d"})));
  before = freed();
  s.h.engine().prepare_for_new_song("D");
  EXPECT_EQ(freed() - before, 2);
  before = freed();
  s.h.engine().dispose_all();
  EXPECT_EQ(freed() - before, 2);
}

}  // namespace
}  // namespace mirelon::engine
