// End to end on a sound server: a song of four M4A stems served over HTTP
// is loaded and played on a null sink of the test's own (CI starts
// PulseAudio with the sinks virt1 and virt2; this test adds its own so that
// tests running together never share a sink). Skipped when no server answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/runner_checks.h"
#include "tests/e2e/runner_process.h"
#include "tests/e2e/served_song.h"
#include "tests/engine/output/null_sink_test.h"

namespace mirelon::test {
namespace {

using nlohmann::json;

class PulseEndToEnd : public NullSinkTest {};

TEST_F(PulseEndToEnd, ASongOfFourStemsPlaysOnANullSinkWithItsPositionAdvancing) {
  auto song = serve_song(kServedSongStems);
  std::string why;
  auto runner = RunnerProcess::start({"--host", "pulse"}, why);
  ASSERT_NE(runner, nullptr) << why;

  const std::string device = "pulse:" + sink_;
  const json selected = ok_of(runner->call(1, "native_select_output_device", {{"deviceId", device}}));
  ASSERT_TRUE(selected.is_object()) << selected.dump() << "\n" << runner->error_text();
  EXPECT_EQ(selected["id"], device);
  const json loaded =
      ok_of(runner->call(2, "native_load_song", {{"songId", "e2e"}, {"generation", 1}, {"stems", song->stems}}));
  ASSERT_TRUE(loaded.is_object()) << loaded.dump() << "\n" << runner->error_text();
  EXPECT_NEAR(loaded.value("durationSec", 0.0), kServedSongSeconds, 0.05);
  EXPECT_EQ(runner->events("native-audio:load-progress").size(), kServedSongStems);

  EXPECT_EQ(ok_of(runner->call(3, "native_play", {{"offsetSec", 0}, {"fadeInSec", 0.05}})), json(nullptr));
  std::vector<double> positions;
  ASSERT_TRUE(runner->wait_until([&](const std::vector<json>& lines) {
    positions.clear();
    for (const json& line : lines) {
      if (line.is_object() && line.value("event", "") == "native-audio:position" &&
          line["payload"].value("playing", false)) {
        positions.push_back(line["payload"].value("positionSec", 0.0));
      }
    }
    return !positions.empty() && positions.back() >= kServedSongPlayedSec;
  })) << runner->error_text();
  EXPECT_GE(positions.size(), 3u);
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));

  EXPECT_EQ(ok_of(runner->call(4, "native_stop")), json(nullptr));
  const auto stopped = runner->wait_line([](const json& line) {
    return line.is_object() && line.value("event", "") == "native-audio:position" &&
           !line["payload"].value("playing", true);
  });
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ((*stopped)["payload"]["positionSec"], 0.0);
  // A device lost would have been reported: the sink stayed for the whole run.
  EXPECT_TRUE(runner->events("native-audio:error").empty());
  EXPECT_EQ(runner->finish(), 0) << runner->error_text();
}

}  // namespace
}  // namespace mirelon::test
