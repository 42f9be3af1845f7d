// AudioEngine::prefetch_song: a song kept ready beside the playing one,
// standing aside for the active song and for loads, and reused by a load.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/diagnostics.h"
#include "engine/songs/song_slots.h"
#include "tests/engine/songs/support/song_harness.h"

namespace mirelon::engine {
namespace {

using test::SongHarness;

// Folds a prefetch answer into one string: the error text when the prefetch failed, otherwise
// whether the song was complete, so each test compares a single value.
std::string answer_of(const test::PrefetchAnswer& answer) {
  if (!answer) return answer.error().text;
  return answer->complete ? "complete" : "not complete";
}

// The prefetch prepares "next" beside the playing song without making it active, and a later load
// with the same request takes that slot instead of preparing again.
TEST(PrefetchSongTest, KeepsTheSongWithoutInstallingItAndALoadReusesIt) {
  SongHarness s;
  ASSERT_TRUE(s.load("playing", 1, SongHarness::request("playing", {"a"})));
  const std::size_t progress_before = s.progress().size();
  EXPECT_EQ(answer_of(s.prefetch("next", 1, SongHarness::request("next", {"a", "b"}))), "complete");
  EXPECT_EQ(s.slot_ids(), (std::vector<std::string>{"playing", "next"}));
  EXPECT_EQ(s.active_song(), "playing");
  // The progress list is the same length as before, so the prefetch added no progress events.
  EXPECT_EQ(s.progress().size(), progress_before) << "a prefetch reports nothing";
  EXPECT_FALSE(s.prefetching("next"));

  ASSERT_TRUE(s.load("next", 1, SongHarness::request("next", {"a", "b"})));
  // One call for the load of "playing" and one for the prefetch of "next"; the load of "next"
  // added none.
  EXPECT_EQ(s.preparer->calls().size(), 2u) << "the load reused the prefetched slot";
  EXPECT_EQ(s.active_song(), "next");
  // The reused load still reports full progress for "next", two of two stems.
  EXPECT_EQ(s.progress().back(), test::progress_event("next", 2, 2));
}

// Prefetching the active song never prepares it: a matching request (generation 1, stem "a")
// answers complete, and a different one (generation 2, stems "a" and "b") answers not complete and
// leaves the slot at one stem.
TEST(PrefetchSongTest, ThePlayingSongIsCompleteWhenItMatchesAndNeverPreparedAgain) {
  SongHarness s;
  ASSERT_TRUE(s.load("song", 1, SongHarness::request("song", {"a"})));
  EXPECT_EQ(answer_of(s.prefetch("song", 1, SongHarness::request("song", {"a"}))), "complete");
  EXPECT_EQ(answer_of(s.prefetch("song", 2, SongHarness::request("song", {"a", "b"}))), "not complete");
  EXPECT_EQ(s.preparer->calls().size(), 1u);
  EXPECT_EQ(s.slot("song")->stems.size(), 1u);
}

// While a load of the same song is held inside its preparation, the prefetch answers not complete
// at once instead of starting a second preparation.
TEST(PrefetchSongTest, StandsAsideForALoadOfTheSameSong) {
  SongHarness s;
  const auto held = s.preparer->hold_next_preparation();
  auto load = s.load_async("song", 1, SongHarness::request("song", {"a"}));
  ASSERT_TRUE(held->wait_until_entered());
  EXPECT_EQ(answer_of(s.prefetch("song", 1, SongHarness::request("song", {"a"}))), "not complete");
  EXPECT_EQ(s.preparer->calls().size(), 1u);
  held->release();
  EXPECT_TRUE(load.get());
}

// The load prepares on its own while the prefetch is held; once released, the prefetch sees the
// cancel, and the installed PCM keeps the load's pointer.
TEST(PrefetchSongTest, ALoadStartedDuringThePrefetchEndsItAndPreparesItself) {
  SongHarness s;
  const auto held = s.preparer->hold_next_preparation();
  auto prefetch = s.prefetch_async("song", 1, SongHarness::request("song", {"a"}));
  ASSERT_TRUE(held->wait_until_entered());
  const auto loaded = s.load("song", 1, SongHarness::request("song", {"a"}));
  ASSERT_TRUE(loaded);
  const auto installed = s.slot("song")->stems[0].pcm;
  held->release();
  EXPECT_EQ(answer_of(prefetch.get()), "cancelled");
  EXPECT_TRUE(held->saw_cancel());
  EXPECT_EQ(s.slot("song")->stems[0].pcm, installed) << "the prefetch kept nothing";
  EXPECT_FALSE(s.prefetching("song"));
}

// Generation 2 completes while generation 1 is still held, and the older prefetch then answers
// cancelled and leaves no prefetch entry behind.
TEST(PrefetchSongTest, ANewerPrefetchCancelsTheOlderOne) {
  SongHarness s;
  const auto held = s.preparer->hold_next_preparation();
  auto first = s.prefetch_async("song", 1, SongHarness::request("song", {"a"}));
  ASSERT_TRUE(held->wait_until_entered());
  EXPECT_EQ(answer_of(s.prefetch("song", 2, SongHarness::request("song", {"a"}))), "complete");
  held->release();
  EXPECT_EQ(answer_of(first.get()), "cancelled");
  EXPECT_FALSE(s.prefetching("song"));
}

// As with loads: the prefetch that ends first never takes the other's entry.
TEST(PrefetchSongTest, TwoPrefetchesOfOneGenerationEachKeepTheirOwnEntry) {
  SongHarness s;
  const auto first_held = s.preparer->hold_next_preparation();
  const auto second_held = s.preparer->hold_next_preparation();
  auto first = s.prefetch_async("song", 3, SongHarness::request("song", {"a"}));
  ASSERT_TRUE(first_held->wait_until_entered());
  auto second = s.prefetch_async("song", 3, SongHarness::request("song", {"a"}));
  ASSERT_TRUE(second_held->wait_until_entered());
  first_held->release();
  EXPECT_EQ(answer_of(first.get()), "cancelled");
  EXPECT_TRUE(s.prefetching("song"));
  s.h.engine().cancel_load("song", 3);
  second_held->release();
  EXPECT_EQ(answer_of(second.get()), "cancelled");
  EXPECT_FALSE(s.slot("song"));
}

// A cancellation mark at generation 5 stops a prefetch of that generation before any preparation,
// and the mark persists. A load of "other" at generation 9 does not stop a later prefetch at
// generation 1.
TEST(PrefetchSongTest, RespectsOnlyTheCancellationMark) {
  SongHarness s;
  s.h.engine().cancel_load("song", 5);
  EXPECT_EQ(answer_of(s.prefetch("song", 5, SongHarness::request("song", {"a"}))), "cancelled");
  EXPECT_EQ(answer_of(s.prefetch("song", 5, SongHarness::request("song", {"a"}))), "cancelled") << "the mark stays";
  EXPECT_TRUE(s.preparer->calls().empty());

  ASSERT_TRUE(s.load("other", 9, SongHarness::request("other", {"a"})));
  EXPECT_EQ(answer_of(s.prefetch("other", 1, SongHarness::request("other", {"a"}))), "complete")
      << "a load's latest generation does not concern a prefetch";
}

// With B kept and C loaded as the active song, prefetching D evicts B rather than C, leaving C
// then D.
TEST(PrefetchSongTest, TheStoreKeepsTheActiveSongAndTheNewOne) {
  SongHarness s;
  ASSERT_TRUE(s.prefetch("B", 1, SongHarness::request("B", {"a"})));
  ASSERT_TRUE(s.load("C", 1, SongHarness::request("C", {"a"})));
  ASSERT_EQ(s.slot_ids(), (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(answer_of(s.prefetch("D", 1, SongHarness::request("D", {"a"}))), "complete");
  EXPECT_EQ(s.slot_ids(), (std::vector<std::string>{"C", "D"}));
}

TEST(PrefetchSongTest, AFailedStemIsOneDiagnosticLineAndNoEvent) {
  SongHarness s;
  std::vector<std::string> lines;
  const core::DiagnosticCapture capture([&](std::string_view line) { lines.emplace_back(line); });
  // The failure carries a message, an error code and the stem name "b"; the answer puts the stem
  // name in front of the message.
  s.preparer->fail_next_preparation({"HTTP 500", core::ErrorCode::FetchFailed, "b"});
  EXPECT_EQ(answer_of(s.prefetch("song", 1, SongHarness::request("song", {"a", "b"}))), "stem b: HTTP 500");
  // The failure appears only as one diagnostic line, with no error event, no progress, no slot and
  // no prefetch entry.
  EXPECT_EQ(lines, (std::vector<std::string>{"[native-audio] prefetch song stem b: HTTP 500"}));
  EXPECT_TRUE(s.h.errors().empty());
  EXPECT_TRUE(s.progress().empty());
  EXPECT_TRUE(s.slot_ids().empty());
  EXPECT_FALSE(s.prefetching("song"));
}

// Switching to "fake:cd" while the preparation is held still yields a complete prefetch whose slot
// is at 44100 Hz.
TEST(PrefetchSongTest, ADeviceChangeDuringThePrefetchKeepsTheSongAtTheNewRate) {
  SongHarness s;
  const auto held = s.preparer->hold_next_preparation();
  auto prefetch = s.prefetch_async("song", 1, SongHarness::request("song", {"a"}));
  ASSERT_TRUE(held->wait_until_entered());
  s.select_device("fake:cd");
  held->release();
  EXPECT_EQ(answer_of(prefetch.get()), "complete");
  EXPECT_EQ(s.slot("song")->sample_rate, 44100u);
}

}  // namespace
}  // namespace mirelon::engine
