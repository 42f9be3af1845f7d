// End to end on the silent null output, which needs no sound server: a
// song of four M4A stems served over HTTP is loaded, played, paused and
// drawn, all through mirelon-command-runner's lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "tests/e2e/runner_checks.h"
#include "tests/e2e/runner_process.h"
#include "tests/e2e/served_song.h"
#include "tests/support/temp_folder.h"

namespace mirelon::test {
namespace {

using nlohmann::json;

// The buffer holds three bytes per four characters, padding included.
std::vector<std::uint8_t> from_base64(const std::string& text) {
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3);
  const int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  // A negative length means a character outside base64, which gives no bytes.
  if (length < 0) return {};
  // EVP_DecodeBlock counts each padding character as a zero byte.
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  // For example, "AAEC/w==" decodes to 6 bytes, and its two '=' leave 4.
  bytes.resize(static_cast<std::size_t>(length) - padding);
  return bytes;
}

// The positions emitted while playing, in order.
std::vector<double> playing_positions(const RunnerProcess& runner) {
  // Position events whose payload lacks playing or has it false are skipped.
  std::vector<double> positions;
  for (const json& event : runner.events("native-audio:position")) {
    if (event.value("playing", false)) positions.push_back(event.value("positionSec", -1.0));
  }
  return positions;
}

// Scans raw output lines for a playing position event at or past the given second; non-objects and
// other events are skipped.
bool has_played_to(const std::vector<json>& lines, double seconds) {
  for (const json& line : lines) {
    if (!line.is_object() || line.value("event", "") != "native-audio:position") continue;
    const json& payload = line["payload"];
    if (payload.value("playing", false) && payload.value("positionSec", 0.0) >= seconds) return true;
  }
  return false;
}

TEST(NullOutputEndToEnd, ASongOfFourStemsLoadsPlaysPausesAndDrawsItsWaveform) {
  auto song = serve_song(kServedSongStems);
  TempFolder data("e2e-null");
  // The data folder is temporary, so the stem cache checked at the end starts empty.
  auto runner = start_runner({"--host", "null", "--data-dir", data.path().string()});
  ASSERT_NE(runner, nullptr);

  EXPECT_EQ(ok_of(runner->call(1, "native_warmup")), json(nullptr));
  const json loaded =
      ok_of(runner->call(2, "native_load_song", {{"songId", "e2e"}, {"generation", 1}, {"stems", song->stems}}));
  ASSERT_TRUE(loaded.is_object()) << loaded.dump() << "\n" << runner->error_text();
  EXPECT_NEAR(loaded.value("durationSec", 0.0), kServedSongSeconds, 0.05);
  EXPECT_EQ(loaded["extras"], json::array());
  // One progress event per stem, each count once.
  std::set<int> counts;
  for (const json& progress : runner->events("native-audio:load-progress")) {
    EXPECT_EQ(progress["songId"], "e2e");
    EXPECT_EQ(progress["total"], kServedSongStems);
    counts.insert(progress["loaded"].get<int>());
  }
  EXPECT_EQ(counts, (std::set<int>{1, 2, 3, 4}));
  // Every stem was fetched exactly once, so loading did not download twice.
  for (const std::string& path : song->paths) EXPECT_EQ(song->server.request_count(path), 1u) << path;

  EXPECT_EQ(ok_of(runner->call(3, "native_play", {{"offsetSec", 0}, {"fadeInSec", 0}})), json(nullptr));
  ASSERT_TRUE(runner->wait_until([](const std::vector<json>& lines) { return has_played_to(lines, kServedSongPlayedSec); }))
      << runner->error_text();
  const std::vector<double> positions = playing_positions(*runner);
  // At least three playing positions, never going back and ending later than they began, show
  // playback advancing.
  ASSERT_GE(positions.size(), 3u);
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_LT(positions.front(), positions.back());

  EXPECT_EQ(ok_of(runner->call(4, "native_pause")), json(nullptr));
  // The first position event that says it is not playing marks the pause.
  const auto paused = runner->wait_line([](const json& line) {
    return line.is_object() && line.value("event", "") == "native-audio:position" &&
           !line["payload"].value("playing", true);
  });
  ASSERT_TRUE(paused.has_value());
  // Pausing keeps the position reached, not zero.
  EXPECT_GE((*paused)["payload"].value("positionSec", 0.0), kServedSongPlayedSec);

  // The waveform: raw bytes, as base64 with their length.
  const auto mipmap = runner->call(5, "native_get_mipmap", {{"songId", "e2e"}});
  ASSERT_TRUE(mipmap.has_value());
  ASSERT_TRUE(mipmap->contains("bytes")) << mipmap->dump();
  const std::size_t length = (*mipmap)["length"].get<std::size_t>();
  EXPECT_GT(length, 0u);
  // The decoded base64 must be exactly as long as the length field says.
  EXPECT_EQ(from_base64((*mipmap)["bytes"].get<std::string>()).size(), length);

  // The downloads went into the stem cache of the data folder, by stable key.
  EXPECT_EQ(ok_of(runner->call(6, "native_cache_has", {{"stableKeys", song->stable_keys}})),
            json(std::vector<bool>(kServedSongStems, true)));
  // A zero exit status means the runner ended cleanly.
  EXPECT_EQ(runner->finish(), 0) << runner->error_text();
  // Every output line, answers and events alike, parsed as a JSON object.
  for (const json& line : runner->lines()) EXPECT_TRUE(line.is_object()) << line.dump();
}

// The second stem's bytes are written to a file and pushed under its stable key before loading, so
// only the first stem needs the server.
TEST(NullOutputEndToEnd, PushedStemBytesAreUsedWithoutADownload) {
  auto song = serve_song(2);
  TempFolder folder("e2e-pushed");
  const std::string body = (folder.path() / "s1.m4a").string();
  std::FILE* file = std::fopen(body.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(song->files[1].data(), 1, song->files[1].size(), file), song->files[1].size());
  ASSERT_EQ(std::fclose(file), 0);
  auto runner = start_runner({"--host", "null"});
  ASSERT_NE(runner, nullptr);

  // Sent as a whole request line, with bodyFile and headers in place of args, then its answer
  // awaited by id.
  ASSERT_TRUE(runner->send({{"id", 1},
                            {"cmd", "native_push_stem_bytes"},
                            {"bodyFile", body},
                            {"headers", {{"x-stable-key", song->stable_keys[1]}}}}));
  EXPECT_EQ(ok_of(runner->wait_answer(1)), json(nullptr));
  const json loaded =
      ok_of(runner->call(2, "native_load_song", {{"songId", "pushed"}, {"generation", 1}, {"stems", song->stems}}));
  EXPECT_NEAR(loaded.value("durationSec", 0.0), kServedSongSeconds, 0.05) << loaded.dump();
  // The first stem was downloaded once and the pushed one never.
  EXPECT_EQ(song->server.request_count(song->paths[0]), 1u);
  EXPECT_EQ(song->server.request_count(song->paths[1]), 0u);
  EXPECT_EQ(runner->finish(), 0) << runner->error_text();
}

}  // namespace
}  // namespace mirelon::test
