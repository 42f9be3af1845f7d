// AudioEngine::swap_variant: stems of the playing song replaced by another
// variant's without stopping it; failures per stem; results that arrive for
// a slot that was replaced meanwhile dropped; downloads bounded per read,
// not as a whole.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/diagnostics.h"
#include "engine/songs/song_slots.h"
#include "tests/engine/songs/support/song_harness.h"
#include "tests/engine/support/step_clock.h"
#include "tests/support/http/http_server.h"

namespace mirelon::engine {
namespace {

using namespace std::chrono_literals;
using test::SongHarness;

constexpr float kLevels[] = {0.01f, 0.02f, 0.04f, 0.08f, 0.16f};

// A playing song of five stems "a" to "e" with the levels above.
void load_five_stems(SongHarness& s) {
  const char* ids[] = {"a", "b", "c", "d", "e"};
  for (int i = 0; i < 5; ++i) s.preparer->set_stem(SongHarness::url("song", ids[i]), 1.0, kLevels[i]);
  ASSERT_TRUE(s.load("song", 1, SongHarness::request("song", {"a", "b", "c", "d", "e"})));
  s.play();
  ASSERT_NEAR(s.render_left(512), 0.31f, 1e-4f);
}

constexpr std::string_view kSwapThread = "variant-swap";

std::future<void> swap_async(SongHarness& s, std::vector<VariantStem> stems) {
  return std::async(std::launch::async, [&s, stems = std::move(stems)] {
    test::name_current_thread(kSwapThread);
    s.h.engine().swap_variant(stems);
  });
}

TEST(SwapVariantTest, SwapsTheNamedStemsWhileTheSongPlays) {
  SongHarness s;
  load_five_stems(s);
  const std::string live_b = "https://cdn.test/live/b.m4a?sig=2";
  const std::string live_d = "https://cdn.test/live/d.m4a?sig=2";
  s.h.engine().push_stem_bytes("https://cdn.test/live/b.m4a", test::stem_bytes(3.0, 0.5f));
  s.h.engine().push_stem_bytes("https://cdn.test/live/d.m4a", test::stem_bytes(1.0, 1.0f));
  const auto unchanged = s.slot("song")->stems[0].pcm;

  s.h.engine().swap_variant(std::vector<VariantStem>{{"b", live_b},
                                                     {"d", live_d},
                                                     {"a", SongHarness::url("song", "a")},
                                                     {"nope", "https://cdn.test/x.m4a"},
                                                     {"__click__", "https://cdn.test/y.m4a"}});

  EXPECT_EQ(s.preparer->stem_rates(), (std::vector<std::uint32_t>{48000, 48000}));
  const SongSlot slot = *s.slot("song");
  EXPECT_EQ(slot.stems[1].current_url, live_b);
  EXPECT_EQ(slot.stems[1].url, SongHarness::url("song", "b")) << "the URL first requested stays";
  EXPECT_EQ(slot.stems[3].current_url, live_d);
  EXPECT_EQ(slot.stems[0].pcm, unchanged);
  EXPECT_EQ(slot.duration_sec, 3.0) << "the longer variant";
  EXPECT_EQ(test::stem_text(3.0, 0.5f), std::string(slot.stems[1].source->bytes().begin(),
                                                       slot.stems[1].source->bytes().end()));
  // The song plays on with the new stems.
  EXPECT_TRUE(s.h.engine().status().playing());
  EXPECT_NEAR(s.render_left(1024), 0.01f + 0.5f + 0.04f + 1.0f + 0.16f, 1e-4f);
  // Pushed variant bytes are kept in the stem cache too.
  EXPECT_TRUE(s.h.engine().stem_cache()->has("https://cdn.test/live/b.m4a"));
  EXPECT_TRUE(s.h.errors().empty());

  // The variant's URLs now name the slot; the first variant's do not.
  auto variant = SongHarness::request("song", {"a", "b", "c", "d", "e"});
  variant[1].url = live_b;
  variant[3].url = "https://cdn.test/live/d.m4a?sig=3";
  ASSERT_TRUE(s.load("song", 2, variant));
  EXPECT_EQ(s.preparer->calls().size(), 1u);
  ASSERT_TRUE(s.load("song", 3, SongHarness::request("song", {"a", "b", "c", "d", "e"})));
  EXPECT_EQ(s.preparer->calls().size(), 2u);
}

TEST(SwapVariantTest, NothingToSwapDoesNothing) {
  SongHarness s;
  std::vector<std::string> lines;
  const core::DiagnosticCapture capture([&](std::string_view line) { lines.emplace_back(line); });
  s.h.engine().swap_variant(std::vector<VariantStem>{{"a", "https://cdn.test/live/a.m4a"}});
  EXPECT_EQ(lines, (std::vector<std::string>{"[native-audio] swap_variant with no active song"}));

  load_five_stems(s);
  s.h.engine().swap_variant(std::vector<VariantStem>{{"a", SongHarness::url("song", "a")},
                                                     {"__cues__", "https://cdn.test/live/c.m4a"}});
  EXPECT_TRUE(s.preparer->stem_rates().empty());
  EXPECT_EQ(s.slot("song")->stems[0].current_url, SongHarness::url("song", "a"));
  EXPECT_EQ(lines.size(), 1u);
}

TEST(SwapVariantTest, AStemThatFailsKeepsItsAudioAndIsReported) {
  SongHarness s;
  test::HttpServer server;
  load_five_stems(s);
  const std::string missing = server.url("/live/b.m4a");
  s.h.engine().push_stem_bytes("https://cdn.test/live/c.m4a", {'n', 'o', 'p', 'e'});
  s.h.engine().push_stem_bytes("https://cdn.test/live/d.m4a", test::stem_bytes(1.0, 1.0f));
  s.h.engine().swap_variant(std::vector<VariantStem>{
      {"b", missing}, {"c", "https://cdn.test/live/c.m4a"}, {"d", "https://cdn.test/live/d.m4a"}});

  const auto errors = s.h.errors();
  ASSERT_EQ(errors.size(), 2u);
  for (const auto& error : errors) {
    if (error["stemId"] == "b") {
      EXPECT_EQ(error["kind"], "fetch-failed");
      EXPECT_NE(error["message"].get<std::string>().find("404"), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, test::error_event("decode-failed", "not a stem", "c"));
    }
  }
  const SongSlot slot = *s.slot("song");
  EXPECT_EQ(slot.stems[1].current_url, SongHarness::url("song", "b"));
  EXPECT_EQ(slot.stems[2].current_url, SongHarness::url("song", "c"));
  EXPECT_EQ(slot.stems[3].current_url, "https://cdn.test/live/d.m4a");
  EXPECT_NEAR(s.render_left(1024), 0.01f + 0.02f + 0.04f + 1.0f + 0.16f, 1e-4f);
}

// Results belong to the slot their jobs were built from. When the page
// loads something else while the swap prepares, even the same song with
// stems of the same ids, the new slot is not touched.
TEST(SwapVariantTest, ResultsForASlotReplacedMeanwhileAreDropped) {
  struct Case {
    std::string name;
    std::string song;
    std::string b_url;
    float sound;  // the loaded song's stems together
  };
  const Case cases[] = {
      {"another song", "other", SongHarness::url("other", "b"), 5 * 0.25f},
      {"a fresh load of the same song", "song", "https://cdn.test/song/b-remix.m4a", 0.01f + 0.25f + 0.04f + 0.08f + 0.16f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SongHarness s;
    load_five_stems(s);
    s.h.engine().push_stem_bytes("https://cdn.test/live/b.m4a", test::stem_bytes(1.0, 0.5f));
    const auto held = s.preparer->hold_next_stem();
    auto swap = swap_async(s, {{"b", "https://cdn.test/live/b.m4a"}});
    ASSERT_TRUE(held->wait_until_entered());

    auto stems = SongHarness::request(c.song, {"a", "b", "c", "d", "e"});
    stems[1].url = c.b_url;
    ASSERT_TRUE(s.load(c.song, 2, stems));
    const SongSlot loaded = *s.slot(c.song);
    held->release();
    swap.get();

    const SongSlot after = *s.slot(c.song);
    EXPECT_EQ(after.stems[1].current_url, c.b_url);
    EXPECT_EQ(after.stems[1].pcm, loaded.stems[1].pcm);
    EXPECT_EQ(after.duration_sec, loaded.duration_sec);
    // No SwapStemSource reached the mixer: the new song sounds as loaded.
    s.play();
    EXPECT_NEAR(s.render_left(1024), c.sound, 1e-4f);
  }
}

// A variant stem downloads through a client whose limits are per answer
// and per read: a download that stalls twice, each time for less than the
// limit, still arrives though it takes longer than the limit in all.
TEST(SwapVariantTest, ADownloadLongerThanTheRequestTimeoutInAllStillArrives) {
  SongHarness s;
  test::HttpServer server;
  load_five_stems(s);
  const std::string body = test::stem_text(2.0, 0.5f) + std::string(6000, ' ');
  server.serve("/live/b.m4a", {.body = body});
  server.answer_next("/live/b.m4a", {test::Answer::file().stall_after(2000), test::Answer::file().stall_after(2000)});
  auto swap = swap_async(s, {{"b", server.url("/live/b.m4a")}});

  // Time moves only while the swap's download waits between attempts (its
  // workers inherit the swap's thread name): moving it under a transfer in
  // flight would age its reads, and a slow machine would see stalls the
  // server never made.
  const auto step_until = [&](const std::function<bool()>& done) {
    return SongHarness::wait_until([&] {
      if (done()) return true;
      if (s.h.clock->asleep(kSwapThread)) s.h.clock->advance(100ms);
      return false;
    });
  };
  server.wait_for_stalls(1);
  s.h.clock->advance(15s);
  server.release_stalls();
  ASSERT_TRUE(step_until([&] { return server.stall_count() == 2; }));
  s.h.clock->advance(15s);
  server.release_stalls();
  ASSERT_TRUE(step_until([&] { return swap.wait_for(0s) == std::future_status::ready; }));

  EXPECT_TRUE(s.h.errors().empty()) << s.h.errors().front();
  EXPECT_EQ(s.slot("song")->stems[1].current_url, server.url("/live/b.m4a"));
  EXPECT_EQ(s.slot("song")->duration_sec, 2.0);
  EXPECT_EQ(server.request_count("/live/b.m4a"), 3u);
}

}  // namespace
}  // namespace mirelon::engine
