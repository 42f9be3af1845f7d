// AudioEngine::load_song on the fake output host with a scripted
// preparation: refusals, progress and installation, generations and
// cancellation, reuse of a kept slot, failures, and rate changes during a
// load. Races are driven by holding a preparation at a gate.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "commands/records/shell_engine_events.h"
#include "engine/songs/song_slots.h"
#include "tests/engine/songs/support/song_harness.h"
#include "tests/engine/support/build_gate.h"

namespace mirelon::engine {
namespace {

using test::error_event;
using test::error_of;
using test::progress_event;
using test::SongHarness;

// The text of every load answered as cancelled, whether it was stopped midway or refused for its
// generation.
constexpr std::string_view kCancelled = "cancelled";

TEST(LoadSongTest, RefusesAnEmptyOrOversizedRequestBeforeAnythingElse) {
  SongHarness s;
  std::vector<std::string> ids;
  // 33 stems, one more than the limit the error text shows.
  for (int i = 0; i < 33; ++i) ids.push_back("s" + std::to_string(i));
  std::vector<engine::StemLoadConfig> many;
  // Each entry is the single stem of its own one-stem request for "song".
  for (const std::string& id : ids) many.push_back(SongHarness::request("song", {id})[0]);

  EXPECT_EQ(error_of(s.load("song", 1, {})), "no stems to load");
  EXPECT_EQ(error_of(s.load("song", 1, many)), "too many stems (33 > 32)");
  const auto prefetched = s.prefetch("song", 1, {});
  ASSERT_FALSE(prefetched);
  EXPECT_EQ(prefetched.error().text, "no stems to prefetch");
  // Refusals come before any stream is built and before any generation is recorded.
  EXPECT_EQ(s.h.fake.streams_built(), 1u) << "the stream of the harness only";
  EXPECT_TRUE(s.h.engine().lock_state()->latest_generation.empty());

  // Down to exactly 32 stems, the same request loads.
  many.pop_back();
  const auto loaded = s.load("song", 1, many);
  ASSERT_TRUE(loaded) << loaded.error().text;
  EXPECT_EQ(s.slot("song")->stems.size(), 32u);
}

TEST(LoadSongTest, PreparesEveryStemReportsProgressAndInstallsTheSong) {
  SongHarness s;
  // Each stem's duration and sample level are scripted here; the song's duration is the longer of
  // the two, 2.0.
  s.preparer->set_stem(SongHarness::url("song", "a"), 1.0, 0.25f);
  s.preparer->set_stem(SongHarness::url("song", "b"), 2.0, 0.125f);
  const auto answer = s.load("song", 1, SongHarness::request("song", {"a", "b"}));
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(*answer, (LoadSongResult{.duration_sec = 2.0, .extras = {}}));
  // Progress counts stems prepared out of the total: 1 of 2, then 2 of 2.
  EXPECT_EQ(s.progress(), (std::vector<nlohmann::json>{progress_event("song", 1, 2), progress_event("song", 2, 2)}));
  EXPECT_TRUE(s.h.errors().empty());

  const auto calls = s.preparer->calls();
  // All stems go to the preparer in one call, at the stream's 48000 Hz, in request order.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].rate, 48000u);
  EXPECT_EQ(calls[0].urls, (std::vector<std::string>{SongHarness::url("song", "a"), SongHarness::url("song", "b")}));
  EXPECT_EQ(s.active_song(), "song");
  EXPECT_EQ(s.slot("song")->sample_rate, 48000u);
  EXPECT_FALSE(s.loading("song"));
  // The installed song waits at its start, as the media player shows.
  EXPECT_EQ(s.h.playback(), std::vector<shell::PlaybackStatus>{shell::PlaybackStatus::Stopped});

  // The table is in the mixer: both stems sound.
  s.play();
  // The left channel is the sum of the two levels: 0.25 + 0.125 = 0.375.
  EXPECT_NEAR(s.render_left(256), 0.375f, 1e-4f);
}

TEST(LoadSongTest, PushedBytesServeTheFirstStemOfTheirKeyOnly) {
  SongHarness s;
  // The bytes are pushed under the bare URL, with no signature.
  s.h.engine().push_stem_bytes("https://cdn.test/song/a.m4a", test::stem_bytes(3.0, 0.5f));
  auto stems = SongHarness::request("song", {"a"});
  stems.push_back(stems[0]);
  stems[1].stem_id = "a2";
  // A second stem whose URL differs from the first only in its query.
  stems[1].url = "https://cdn.test/song/a.m4a?sig=other";
  const auto answer = s.load("song", 1, stems);
  ASSERT_TRUE(answer) << answer.error().text;
  // The duration comes from the pushed 3-second bytes.
  EXPECT_EQ(answer->duration_sec, 3.0);
  // Only the first stem with that key takes the pushed bytes, and taking them removes them from
  // pushed_stems.
  EXPECT_EQ(s.preparer->calls().at(0).pushed, (std::vector<bool>{true, false}));
  EXPECT_TRUE(s.h.engine().lock_state()->pushed_stems.empty());
}

TEST(LoadSongTest, ANewerGenerationCancelsTheOlderLoadWhileItPrepares) {
  SongHarness s;
  // Holds generation 3's preparation at its entry.
  const auto held = s.preparer->hold_next_preparation();
  auto third = s.load_async("song", 3, SongHarness::request("song", {"a"}));
  ASSERT_TRUE(held->wait_until_entered());

  // Generation 5 is not held, because only one preparation was set to be held.
  const auto fifth = s.load("song", 5, SongHarness::request("song", {"a", "b"}));
  ASSERT_TRUE(fifth) << fifth.error().text;
  held->release();
  // Released after generation 5 has finished, the third is answered as cancelled.
  EXPECT_EQ(error_of(third.get()), kCancelled);
  EXPECT_TRUE(held->saw_cancel()) << "the older preparation was told to stop";
  EXPECT_EQ(s.slot("song")->stems.size(), 2u);
  // Only the fifth's two stems show in progress.
  EXPECT_EQ(s.progress(), (std::vector<nlohmann::json>{progress_event("song", 1, 2), progress_event("song", 2, 2)}));
  EXPECT_FALSE(s.loading("song"));
}

TEST(LoadSongTest, AnOlderGenerationIsRefusedAtOnceAndLeavesTheNewerLoadAlone) {
  SongHarness s;
  const auto held = s.preparer->hold_next_preparation();
  auto fifth = s.load_async("song", 5, SongHarness::request("song", {"a"}));
  ASSERT_TRUE(held->wait_until_entered());
  // Generation 4 is older than the running 5, so it is refused without a preparation and 5 carries
  // on uncancelled.
  EXPECT_EQ(error_of(s.load("song", 4, SongHarness::request("song", {"a"}))), kCancelled);
  EXPECT_EQ(s.preparer->calls().size(), 1u);
  held->release();
  EXPECT_TRUE(fifth.get());
  EXPECT_FALSE(held->saw_cancel());
  EXPECT_EQ(s.active_song(), "song");
}

// Two loads of one generation are two loads: the one that ends first must
// not take the other's entry with it, or nothing could cancel the other.
TEST(LoadSongTest, TwoLoadsOfOneGenerationEachKeepTheirOwnEntry) {
  SongHarness s;
  const auto first_held = s.preparer->hold_next_preparation();
  const auto second_held = s.preparer->hold_next_preparation();
  // The holds apply to the next preparations in turn, so the first load takes the first hold and
  // the second load takes the second.
  auto first = s.load_async("song", 7, SongHarness::request("song", {"a"}));
  ASSERT_TRUE(first_held->wait_until_entered());
  auto second = s.load_async("song", 7, SongHarness::request("song", {"b"}));
  ASSERT_TRUE(second_held->wait_until_entered());

  first_held->release();
  EXPECT_EQ(error_of(first.get()), kCancelled) << "replaced by the second";
  EXPECT_TRUE(s.loading("song")) << "the second load's entry is still there";

  // Cancelling generation 7 reaches the second load through its surviving entry, and nothing is
  // installed.
  s.h.engine().cancel_load("song", 7);
  second_held->release();
  EXPECT_EQ(error_of(second.get()), kCancelled);
  EXPECT_TRUE(second_held->saw_cancel());
  EXPECT_FALSE(s.slot("song"));
  EXPECT_FALSE(s.loading("song"));
}

TEST(LoadSongTest, TheCancellationMarkRefusesUpToItsGenerationUntilANewerLoad) {
  SongHarness s;
  // A cancellation with no load running leaves a mark at generation 5.
  s.h.engine().cancel_load("song", 5);
  EXPECT_EQ(error_of(s.load("song", 5, SongHarness::request("song", {"a"}))), kCancelled);
  // Generations at or below the mark are refused before any preparation.
  EXPECT_EQ(error_of(s.load("song", 2, SongHarness::request("song", {"a"}))), kCancelled);
  EXPECT_TRUE(s.preparer->calls().empty());
  // A newer generation loads and clears the mark, so a second load of 6 is not refused.
  EXPECT_TRUE(s.load("song", 6, SongHarness::request("song", {"a"})));
  EXPECT_FALSE(s.h.engine().lock_state()->cancelled_generation.contains("song"));
  EXPECT_TRUE(s.load("song", 6, SongHarness::request("song", {"a"}))) << "the mark is gone";
}

TEST(LoadSongTest, ALoadCancelledBeforeItsPreparationPreparesNothing) {
  SongHarness s;
  s.h.engine().lock_state()->selected_device = "fake:b";
  test::BuildGate opening(s.h.fake);  // the load waits for its stream on "fake:b"
  auto load = s.load_async("song", 1, SongHarness::request("song", {"a"}));
  opening.wait_until_entered();
  // The eviction arrives while the stream build is held, before any preparation has started.
  s.h.engine().evict_song("song");
  opening.release();
  EXPECT_EQ(error_of(load.get()), kCancelled);
  EXPECT_TRUE(s.preparer->calls().empty());
  EXPECT_TRUE(s.progress().empty());
  EXPECT_FALSE(s.loading("song"));
}

TEST(LoadSongTest, ALoadCancelledWhileItPreparesKeepsNothing) {
  SongHarness s;
  // An earlier song is loaded so the test can show that the cancelled one leaves it in place.
  ASSERT_TRUE(s.load("old", 1, SongHarness::request("old", {"a"})));
  const auto held = s.preparer->hold_next_preparation();
  auto load = s.load_async("song", 1, SongHarness::request("song", {"a"}));
  ASSERT_TRUE(held->wait_until_entered());
  s.h.engine().cancel_load("song", 1);
  held->release();
  EXPECT_EQ(error_of(load.get()), kCancelled);
  EXPECT_TRUE(held->saw_cancel());
  // The cancelled song leaves no slot and does not become active; old is still active.
  EXPECT_EQ(s.slot_ids(), (std::vector<std::string>{"old"}));
  EXPECT_EQ(s.active_song(), "old");
}

TEST(LoadSongTest, AKeptSlotIsReusedAtOnceWithTheRequestsLevels) {
  SongHarness s;
  s.preparer->set_stem(SongHarness::url("song", "b"), 2.0, 0.25f);
  ASSERT_TRUE(s.load("song", 1, SongHarness::request("song", {"a", "b"})));
  {
    EngineLock state = s.h.engine().lock_state();
    SongSlot& slot = *find_song_slot(state->slots, "song");
    // Extras and solo flags are set by hand to show what reuse keeps and what it resets.
    slot.extras = {ExtraChannel::Click};
    for (StemRecord& stem : slot.stems) stem.mix.soloed = true;
  }
  // The same stems in another order, with levels of their own and a different signature on a's
  // URL.
  auto again = SongHarness::request("song", {"b", "a"});
  again[0].muted = true;
  again[1].volume_db = -6;
  again[1].url = SongHarness::url("song", "a") + "&other-signature";

  const auto answer = s.load("song", 2, again);
  ASSERT_TRUE(answer) << answer.error().text;
  // Reuse keeps the slot's click extra, reported as "__click__", and the duration of stem b.
  EXPECT_EQ(*answer, (LoadSongResult{.duration_sec = 2.0, .extras = {"__click__"}}));
  EXPECT_EQ(s.preparer->calls().size(), 1u) << "nothing prepared again";
  // Each installation, the first load's and the reuse, reports Stopped once.
  EXPECT_EQ(s.h.playback(), std::vector<shell::PlaybackStatus>(2, shell::PlaybackStatus::Stopped));
  EXPECT_EQ(s.progress().back(), progress_event("song", 2, 2));
  // Reuse reports one progress event, 2 of 2, after the first load's two.
  EXPECT_EQ(s.progress().size(), 3u);
  const SongSlot slot = *s.slot("song");
  // Levels are matched by stem id onto the slot's order: a keeps index 0 and takes -6 dB, and b at
  // index 1 takes the mute. Solo is reset on both.
  EXPECT_EQ(slot.stems[0].stem_id, "a") << "voices follow the slot";
  EXPECT_EQ(slot.stems[0].mix.volume_db, -6);
  EXPECT_TRUE(slot.stems[1].mix.muted);
  EXPECT_FALSE(slot.stems[0].mix.soloed);
  EXPECT_FALSE(slot.stems[1].mix.soloed);
  EXPECT_EQ(s.active_song(), "song");
}

TEST(LoadSongTest, AFreshLoadOfAKeptSongWithOtherStemsReplacesItsSlot) {
  SongHarness s;
  ASSERT_TRUE(s.load("song", 1, SongHarness::request("song", {"a"})));
  s.h.engine().lock_state()->slots[0].extras = {ExtraChannel::Click};
  // A different set of stems ({a, b} after {a}) is prepared afresh and replaces the slot, dropping
  // its extras.
  const auto answer = s.load("song", 2, SongHarness::request("song", {"a", "b"}));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->extras.empty());
  EXPECT_EQ(s.slot_ids(), (std::vector<std::string>{"song"}));
  EXPECT_TRUE(s.slot("song")->extras.empty());
}

TEST(LoadSongTest, AStemThatFailsIsAnsweredAndReportedWithItsId) {
  SongHarness s;
  ASSERT_TRUE(s.load("old", 1, SongHarness::request("old", {"a"})));
  const std::string message = "HTTP 404 for https://cdn.test/song/b.m4a";
  // The scripted failure is its message, error code and stem id.
  s.preparer->fail_next_preparation({message, core::ErrorCode::FetchFailed, "b"});
  EXPECT_EQ(error_of(s.load("song", 1, SongHarness::request("song", {"a", "b"}))), "stem b: " + message);
  // The event carries the kind derived from the error code, the raw message and the stem id; only
  // the answer adds the "stem b: " prefix.
  EXPECT_EQ(s.h.errors(), (std::vector<nlohmann::json>{error_event("fetch-failed", message, "b")}));
  EXPECT_EQ(s.slot_ids(), (std::vector<std::string>{"old"}));
  EXPECT_EQ(s.active_song(), "old");
  EXPECT_FALSE(s.loading("song"));

  s.preparer->fail_next_preparation({"disk full", core::ErrorCode::StorageFull, "a"});
  EXPECT_EQ(error_of(s.load("song", 2, SongHarness::request("song", {"a"}))), "stem a: disk full");
  // StorageFull reports as "storage-full".
  EXPECT_EQ(s.h.errors().back(), error_event("storage-full", "disk full", "a"));
}

TEST(LoadSongTest, WithoutAStreamTheLoadAnswersTheStreamsText) {
  SongHarness s;
  // With no default device the load's stream cannot open, so nothing is prepared.
  s.h.fake.set_default_device(std::nullopt);
  EXPECT_EQ(error_of(s.load("song", 1, SongHarness::request("song", {"a"}))), "no output device available");
  EXPECT_EQ(s.h.errors(), (std::vector<nlohmann::json>{error_event("stream-open-failed", "no output device available")}));
  EXPECT_FALSE(s.loading("song"));
  EXPECT_TRUE(s.preparer->calls().empty());
}

// Every request whose stream fails to open: the answer's text, and that
// text in exactly one error event, whoever sends it (the stream thread for
// warmup, selection and prefetch; the load itself for a load).
TEST(LoadSongTest, AStreamThatFailsToOpenIsReportedOnceWhoeverAskedForIt) {
  struct Case {
    const char* label;
    // Makes the stream fail and answers the request's error text.
    std::function<std::string(SongHarness&)> fail;
    // The expected answer text, which must also be the message of the only error event.
    std::string text;
    // Whether the stream thread, after its answer, goes back to the device
    // it played on (and could report something late).
    bool falls_back = true;
  };
  // The stored choice names a device that refuses every stream.
  const auto choose_broken = [](SongHarness& s) {
    // The fake device's build error becomes the text after "build stream: ".
    s.h.fake.add_device({.device_id = "broken", .name = "Broken", .build_error = "device busy"});
    s.h.engine().lock_state()->selected_device = "fake:broken";
  };
  // A success reads as "<success>", so a request that wrongly succeeds still fails the comparison
  // readably.
  const auto text_of = [](const auto& answer) { return answer ? std::string("<success>") : answer.error().text; };
  const std::vector<Case> cases{
      {"load, the device refuses",
       [&](SongHarness& s) {
         choose_broken(s);
         return error_of(s.load("song", 1, SongHarness::request("song", {"a"})));
       },
       "build stream: device busy"},
      {"prefetch, the device refuses",
       [&](SongHarness& s) {
         choose_broken(s);
         return text_of(s.prefetch("song", 1, SongHarness::request("song", {"a"})));
       },
       "build stream: device busy"},
      {"warmup, the device refuses",
       [&](SongHarness& s) {
         choose_broken(s);
         return text_of(s.h.engine().request_stream(DeviceChoice::Stored{}));
       },
       "build stream: device busy"},
      {"selection, the device refuses",
       [&](SongHarness& s) {
         choose_broken(s);
         return text_of(s.h.engine().select_output_device("fake:broken"));
       },
       "build stream: device busy"},
      {"load, the selected device has gone and no default is left",
       [](SongHarness& s) {
         // With the chosen device removed and no default left, there is no device to fall back to.
         s.select_device("fake:b");
         s.h.fake.remove_device("b");
         s.h.fake.set_default_device(std::nullopt);
         return error_of(s.load("song", 1, SongHarness::request("song", {"a"})));
       },
       "no output device available",
       false},
      {"load, the stream thread answers too late and then fails",
       [&](SongHarness& s) {
         choose_broken(s);
         test::BuildGate gate(s.h.fake);
         auto load = s.load_async("song", 1, SongHarness::request("song", {"a"}));
         gate.wait_until_entered();  // the load's deadline is fixed by now
         // Advancing the fake clock by the reply timeout makes the load give up. The stream
         // thread's own failure follows later, yet only one event may result.
         s.h.clock->advance(kStreamReplyTimeout);
         return error_of(load.get());
       },
       "audio stream control timed out"},
      {"load, the stream thread is gone",
       [](SongHarness& s) {
         // After shutdown no stream thread answers, and none is left to fall back.
         s.h.engine().shutdown();
         return error_of(s.load("song", 1, SongHarness::request("song", {"a"})));
       },
       "audio stream thread is gone",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh harness for each case keeps one case's events out of the next.
    SongHarness s;
    EXPECT_EQ(c.fail(s), c.text);
    if (c.falls_back) {
      // Whatever the stream thread still does for the request (a late
      // failure, the fall-back) is done by now.
      ASSERT_TRUE(s.h.wait_until_stream_active());
      s.h.settle();
    }
    EXPECT_EQ(s.h.errors(), (std::vector<nlohmann::json>{error_event("stream-open-failed", c.text)}));
  }
}

TEST(LoadSongTest, ADeviceChangeDuringPreparationPreparesTheStemsAgainAtTheNewRate) {
  SongHarness s;
  const auto held = s.preparer->hold_next_preparation();
  auto load = s.load_async("song", 1, SongHarness::request("song", {"a", "b"}));
  ASSERT_TRUE(held->wait_until_entered());
  // The device changes while the preparation is held at 48000 Hz.
  s.select_device("fake:cd");
  held->release();
  const auto answer = load.get();
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->duration_sec, 1.0);
  EXPECT_EQ(s.preparer->calls().at(0).rate, 48000u);
  // Both stems are prepared again at the new device's 44100 Hz, and the duration stays at one
  // second.
  EXPECT_EQ(s.preparer->stem_rates(), (std::vector<std::uint32_t>{44100, 44100}));
  const SongSlot slot = *s.slot("song");
  EXPECT_EQ(slot.sample_rate, 44100u);
  for (const StemRecord& stem : slot.stems) EXPECT_EQ(stem.pcm->sample_rate(), 44100u);
  // Installed at the stream's rate: one second is 44100 frames.
  s.play(44100 - 8);
  s.h.pump(16);
  EXPECT_EQ(s.h.engine().status().position(), 44100u + 8u);
}

TEST(LoadSongTest, AKeptSlotAtAnotherRateIsPreparedAgainNotReused) {
  SongHarness s;
  ASSERT_TRUE(s.load("song", 1, SongHarness::request("song", {"a"})));
  // The rate change starts a re-preparation of the active song; hold it.
  const auto reprepare = s.preparer->hold_next_stem();
  // Switching to fake:cd changes the stream rate to 44100 Hz.
  s.select_device("fake:cd");
  ASSERT_TRUE(reprepare->wait_until_entered());

  // The kept slot is still at 48000 Hz, so this load prepares again at 44100 instead of reusing
  // it.
  ASSERT_TRUE(s.load("song", 2, SongHarness::request("song", {"a"})));
  ASSERT_EQ(s.preparer->calls().size(), 2u);
  EXPECT_EQ(s.preparer->calls()[1].rate, 44100u);
  const auto loaded = s.slot("song")->stems[0].pcm;
  EXPECT_EQ(loaded->sample_rate(), 44100u);

  // The re-preparation finds the slot at the new rate and leaves it.
  reprepare->release();
  ASSERT_TRUE(s.wait_until([&] { return !s.repreparing(); }));
  // The pointer comparison shows that the slot's PCM was not replaced.
  EXPECT_EQ(s.slot("song")->stems[0].pcm, loaded);
}

}  // namespace
}  // namespace mirelon::engine
