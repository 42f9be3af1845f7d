// The loader with the audio core's own preparation: stems downloaded from a
// loopback server, decoded, kept in the stem cache, and a stem that cannot
// be downloaded reported with its id.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/records/shell_engine_events.h"
#include "engine/songs/song_slots.h"
#include "tests/engine/songs/support/song_harness.h"
#include "tests/engine/support/engine_harness.h"
#include "tests/support/audio/fixtures.h"
#include "tests/support/http/http_server.h"

namespace mirelon::engine {
namespace {

using test::EngineHarness;

// Only the id and the URL are set; every other field keeps its default.
engine::StemLoadConfig stem(std::string id, std::string url) {
  engine::StemLoadConfig config;
  config.stem_id = std::move(id);
  config.url = std::move(url);
  return config;
}

std::string text_of(const test::audio::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(LoadSongHttpTest, StemsAreDownloadedDecodedCachedAndReused) {
  test::HttpServer server;
  server.serve("/song/a.m4a", {.body = text_of(test::audio::m4a(test::audio::tone(44100, 44100, 2, 440)))});
  server.serve("/song/b.wav", {.body = text_of(test::audio::wav(test::audio::tone(22050, 44100, 2, 220)))});
  EngineHarness h;
  h.start();
  // a's URL carries a query string, yet the stem cache is checked below under the bare URL.
  const std::vector<engine::StemLoadConfig> stems = {stem("a", server.url("/song/a.m4a?sig=1")),
                                                     stem("b", server.url("/song/b.wav"))};

  const auto loaded = h.engine().load_song("song", 1, stems);
  ASSERT_TRUE(loaded) << loaded.error().text;
  // The song lasts as long as its longest stem, a, at one second.
  EXPECT_NEAR(loaded->duration_sec, 1.0, 0.01);
  // One progress event per stem.
  EXPECT_EQ(h.events(commands::kLoadProgressEvent).size(), 2u);
  EXPECT_TRUE(h.errors().empty());
  {
    EngineLock state = h.engine().lock_state();
    const SongSlot& slot = *find_song_slot(state->slots, "song");
    EXPECT_EQ(slot.sample_rate, 48000u);
    // b is half a second; resampled to the stream's 48000 Hz that is 24000 frames, give or take
    // 48.
    EXPECT_NEAR(static_cast<double>(slot.stems[1].pcm->frames()), 24000.0, 48.0);
  }
  EXPECT_TRUE(h.engine().stem_cache()->has(server.url("/song/a.m4a")));

  // Evicted and loaded again: the M4A stem comes from the stem cache.
  h.engine().evict_song("song");
  // This is generation 2. Stem a is served from the stem cache, while the WAV stem is fetched
  // again.
  ASSERT_TRUE(h.engine().load_song("song", 2, stems));
  EXPECT_EQ(server.request_count("/song/a.m4a"), 1u);
  EXPECT_EQ(server.request_count("/song/b.wav"), 2u);
}

TEST(LoadSongHttpTest, AStemThatCannotBeDownloadedFailsTheLoadWithItsId) {
  test::HttpServer server;
  server.serve("/song/a.wav", {.body = text_of(test::audio::wav(test::audio::tone(4410, 44100, 2, 440)))});
  EngineHarness h;
  h.start();
  const auto loaded = h.engine().load_song(
      "song", 1, std::vector{stem("a", server.url("/song/a.wav")), stem("b", server.url("/song/missing.wav"))});
  ASSERT_FALSE(loaded);
  const auto errors = h.errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["kind"], "fetch-failed");
  EXPECT_EQ(errors[0]["stemId"], "b");
  // The answer's text is the event's message prefixed with the failing stem's id.
  EXPECT_EQ(loaded.error().text, "stem b: " + errors[0]["message"].get<std::string>());
  // Stem a downloaded fine, yet a load that failed keeps no slot.
  EXPECT_TRUE(h.engine().lock_state()->slots.empty());
}

}  // namespace
}  // namespace mirelon::engine
