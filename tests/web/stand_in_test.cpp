// The stand-in front end inside the real program: the program's start-up
// with the embedded web/dist on a desktop of its own (scripts/with-desktop),
// playing on a null sink of this test's own on the sound server, worked by
// the driver (driver/): it chooses the sink, loads the first demo song,
// plays and pauses it, moves to the next song from the tray menu, and loses
// a second sink while a song plays on it; or, while the song plays, it ends
// the page's web process and watches the page come back. Skipped when no
// sound server answers. Without a sound server, the page says that it plays
// silently.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/engine/output/null_sink_test.h"
#include "tests/support/temp_folder.h"
#include "tests/web/driver/markers.h"
#include "tests/web/driver/system_words.h"

extern char** environ;

namespace mirelon::test {
namespace {

using nlohmann::json;

// A bound on the whole run, far above what it takes; the steps wait for
// what they expect to see, never for a time.
constexpr auto kRunLimit = std::chrono::seconds(240);

struct DriverRun {
  std::optional<int> status;  // none: killed at the bound
  std::map<std::string, json> steps;
  std::string output;
  std::string errors;

  // A step's result; a failed or missing step fails the test's expectations
  // with what the driver printed.
  const json& result(const std::string& name) const {
    static const json none;
    const auto found = steps.find(name);
    if (found == steps.end() || !found->second.contains("result")) return none;
    return found->second["result"];
  }
};

DriverRun run_driver(const TempFolder& folder, std::vector<std::string> arguments) {
  const std::filesystem::path out = folder.path() / "driver.out";
  const std::filesystem::path err = folder.path() / "driver.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string wrapper = MIRELON_WITH_DESKTOP;
  std::string driver = MIRELON_STAND_IN_DRIVER;
  std::vector<char*> argv = {wrapper.data(), driver.data()};
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // Its own process group, so that the bound ends the wrapper and
  // everything it started.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  const bool started = posix_spawn(&pid, wrapper.c_str(), &actions, &attributes, argv.data(), environ) == 0;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);

  DriverRun run;
  if (started) {
    const auto limit = std::chrono::steady_clock::now() + kRunLimit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > limit) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
        status = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (status != -1 && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  }
  run.output = read_file(out);
  run.errors = read_file(err);
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("STEP ")) continue;
    json step = json::parse(line.substr(5), nullptr, false);
    if (step.is_object()) run.steps[step.value("step", "")] = step;
  }
  return run;
}

// The lines the status showed (as the driver recorded them: "dot | text |
// aside") that hold `part`.
std::vector<std::string> lines_where(const json& lines, std::string_view part) {
  std::vector<std::string> found;
  for (const json& line : lines) {
    const std::string text = line.value("dot", "") + " | " + line.value("text", "") + " | " + line.value("aside", "");
    if (text.find(part) != std::string::npos) found.push_back(text);
  }
  return found;
}

// Standard error's lines between the driver's markers.
std::vector<std::string> lines_between_markers(const std::string& errors) {
  std::vector<std::string> between;
  bool inside = false;
  std::istringstream lines(errors);
  for (std::string line; std::getline(lines, line);) {
    if (line == kEndMarker) {
      inside = true;
    } else if (line == kBackMarker) {
      break;
    } else if (inside) {
      between.push_back(line);
    }
  }
  return between;
}

// A second sink of the test's own, described like the first, which the
// driver removes while a song plays on it.
class StandInFrontEnd : public NullSinkTest {
 protected:
  void SetUp() override {
    NullSinkTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto module = server_->load_null_sink(lost_sink_);
    ASSERT_TRUE(module.ok()) << module.error().text;
    lost_module_ = *module;
  }
  void TearDown() override {
    // Gone already when the driver got that far.
    if (lost_module_ && server_) (void)server_->unload_module(*lost_module_);
    NullSinkTest::TearDown();
  }

  std::string lost_sink_;
  std::optional<std::uint32_t> lost_module_;
};

TEST_F(StandInFrontEnd, PlaysTheFirstSongOnTheChosenSinkPausesItAndTheTrayLoadsTheNext) {
  // The program reaches the very server that holds the test's sinks.
  const PulseServerOverride reach(server_->address());
  TempFolder folder("stand-in");
  const DriverRun run =
      run_driver(folder, {sink_, lost_sink_, std::to_string(*lost_module_)});
  const std::string& sink = sink_;
  const std::string context = run.output + "\n--- standard error ---\n" + run.errors;
  EXPECT_EQ(run.status, 0) << context;

  const json& device = run.result("device");
  EXPECT_EQ(device["chosen"], "pulse:" + sink) << context;

  const json& loaded = run.result("load");
  EXPECT_EQ(loaded["title"], "Morning Drive") << context;
  EXPECT_EQ(loaded["duration"], "0:20.0") << context;

  // Playing: the position moves on, a stem's meter shows a level, and the
  // waveform is drawn over a good part of its canvas.
  const json& played = run.result("play");
  ASSERT_TRUE(played.is_object()) << context;
  EXPECT_GE(played["reached"].get<double>(), played["from"].get<double>() + 1.0) << context;
  bool some_level = false;
  for (const json& readout : played["stemMeters"]) {
    if (readout.get<std::string>().ends_with(" dB")) some_level = true;
  }
  EXPECT_TRUE(some_level) << played.dump();
  const json& wave = played["waveform"];
  EXPECT_GT(wave["drawn"].get<double>(), 0.05 * wave["width"].get<double>() * wave["height"].get<double>())
      << wave.dump();

  // Paused: the position stays where it stopped, and the status line no
  // longer says that the song plays (as a refused keep-awake's note does).
  const json& paused = run.result("pause");
  ASSERT_TRUE(paused.is_object()) << context;
  EXPECT_FALSE(paused["playing"].get<bool>());
  EXPECT_GT(paused["first"].get<double>(), 0.0);
  EXPECT_EQ(paused["second"], paused["first"]);
  EXPECT_EQ(paused["status"].get<std::string>().find("The song plays"), std::string::npos) << paused.dump();

  // The tray's "Next Song" loads the second song.
  EXPECT_TRUE(run.steps.contains("tray") && run.steps.at("tray").contains("result")) << context;
  const json& next = run.result("next");
  EXPECT_EQ(next["title"], "Night Shift") << context;
  EXPECT_EQ(next["active"], json::parse("[false,true]")) << context;

  // Nothing the page did was refused by its content-security policy.
  EXPECT_EQ(next["violations"], 0) << context;
  EXPECT_EQ(next["refused"], json::array()) << context;

  // Both sinks are "Mirelon_test_sink" to the server: the list tells them
  // apart by the sink's own name.
  const json& alike = run.result("alike");
  ASSERT_TRUE(alike.is_object()) << context;
  EXPECT_EQ(alike["labels"][0], "Mirelon_test_sink · " + sink) << alike.dump();
  EXPECT_EQ(alike["labels"][1], "Mirelon_test_sink · " + lost_sink_) << alike.dump();

  // The sink that played is removed: the song plays on through the system
  // default, which the status line and the header name, quietly, with the
  // server's words beside it; the list no longer offers the lost sink.
  EXPECT_TRUE(run.steps.contains("unplug") && run.steps.at("unplug").contains("result")) << context;
  const json& lost = run.result("lost");
  ASSERT_TRUE(lost.is_object()) << context;
  EXPECT_NE(lost["status"].get<std::string>().find("Mirelon_test_sink · " + lost_sink_ +
                                                    " is gone · the sound goes to the system default"),
            std::string::npos)
      << lost.dump();
  EXPECT_NE(lost["aside"].get<std::string>().find("lost the output to " + lost_sink_), std::string::npos)
      << lost.dump();
  EXPECT_EQ(lost["dot"], "dot note") << lost.dump();
  EXPECT_EQ(lost["chosen"], "") << lost.dump();
  for (const json& option : lost["options"]) EXPECT_NE(option, "pulse:" + lost_sink_) << lost.dump();
  // The header and the line name the same device, the server's default.
  if (auto fallback = server_->default_sink(); fallback.ok()) {
    EXPECT_EQ(lost["headerId"], "pulse:" + *fallback) << lost.dump();
  }
  const std::string arrow = "→ ";
  const std::string header = lost["header"].get<std::string>();
  ASSERT_TRUE(header.starts_with(arrow)) << lost.dump();
  EXPECT_TRUE(lost["status"].get<std::string>().ends_with(", " + header.substr(arrow.size()))) << lost.dump();
  EXPECT_TRUE(lost["playing"].get<bool>()) << lost.dump();

  // Nothing of it was an error: not the lost output, not a keep-awake that
  // the test's desktop (no screen saver) may refuse at every Play, which is
  // said once at most.
  EXPECT_EQ(lost["errors"], 0) << lost.dump();
  EXPECT_LE(lines_where(lost["lines"], "refused to keep it awake").size(), 1u) << lost.dump();
  EXPECT_TRUE(lines_where(lost["lines"], "dot error").empty()) << lost.dump();

  // "System default" chosen while the song plays: the header names the
  // server's default, where the sound goes, after the default's arrow.
  const json& by_default = run.result("default");
  ASSERT_TRUE(by_default.is_object()) << context;
  EXPECT_TRUE(by_default["header"].get<std::string>().starts_with(arrow)) << by_default.dump();
  if (auto fallback = server_->default_sink(); fallback.ok()) {
    EXPECT_EQ(by_default["headerId"], "pulse:" + *fallback) << by_default.dump();
  }
  EXPECT_TRUE(by_default["playing"].get<bool>()) << by_default.dump();
}

// With no sound server the program plays to its silent null output; the page
// says so from the start and while a song plays, and nothing is an error.
// The computer will not stay awake either: that is said while the song
// plays, with the system's words whole, and withdrawn once it has ended.
TEST(StandInWithoutSoundServer, SaysThatItPlaysSilentlyAndWhy) {
  const PulseServerOverride nowhere("unix:/nonexistent/mirelon-test/native");
  TempFolder folder("stand-in");
  const DriverRun run = run_driver(folder, {"--no-sound-server"});
  const std::string context = run.output + "\n--- standard error ---\n" + run.errors;
  EXPECT_EQ(run.status, 0) << context;

  const json& silent = run.result("silent");
  ASSERT_TRUE(silent.is_object()) << context;
  EXPECT_EQ(silent["status"],
            "Ready · choose a song · Plays silently: no sound server answered when Mirelon started")
      << silent.dump();
  EXPECT_NE(silent["aside"].get<std::string>().find("null output"), std::string::npos) << silent.dump();
  EXPECT_EQ(silent["dot"], "dot note") << silent.dump();
  EXPECT_EQ(silent["header"], "Silent · no sound server") << silent.dump();
  EXPECT_EQ(silent["options"], json::parse(R"(["", "null:default"])")) << silent.dump();

  // It plays (the position moves on) and the header still says silent.
  const json& played = run.result("play");
  ASSERT_TRUE(played.is_object()) << context;
  EXPECT_GE(played["reached"].get<double>(), played["from"].get<double>() + 1.0) << context;
  const json& playing = run.result("silent-playing");
  ASSERT_TRUE(playing.is_object()) << context;
  EXPECT_EQ(playing["header"], "Silent · no sound server") << playing.dump();
  EXPECT_TRUE(playing["playing"].get<bool>()) << playing.dump();
  EXPECT_EQ(playing["errors"], 0) << playing.dump();

  // The refusal while it plays, in the window's first size and at its
  // smallest: the system's words are on the page whole, and in the tooltip.
  const std::string refusal = "keep-awake failed: " + std::string(kKeepAwakeRefusal);
  for (const std::string step : {"refused", "refused-smallest"}) {
    const json& refused = run.result(step);
    ASSERT_TRUE(refused.is_object()) << step << "\n" << context;
    EXPECT_EQ(refused["status"],
              "The song plays, but the computer may dim its screen or sleep: the system refused to keep it awake")
        << refused.dump();
    EXPECT_EQ(refused["aside"], refusal) << refused.dump();
    EXPECT_EQ(refused["asideTitle"], refusal) << refused.dump();
    EXPECT_TRUE(refused["asideShown"].get<bool>()) << refused.dump();
    EXPECT_FALSE(refused["asideCut"].get<bool>()) << refused.dump();
    EXPECT_TRUE(refused["asideInWindow"].get<bool>()) << refused.dump();
    EXPECT_TRUE(refused["playing"].get<bool>()) << refused.dump();
  }

  // Once the song has ended, the line says what holds then: the song is
  // loaded and plays silently, with the null output's words, not that it
  // plays on a computer that may sleep; the refusal was said once.
  const json& ended = run.result("ended");
  ASSERT_TRUE(ended.is_object()) << context;
  EXPECT_FALSE(ended["playing"].get<bool>()) << ended.dump();
  EXPECT_EQ(ended["status"], "Morning Drive is loaded · Plays silently: no sound server answered when Mirelon started")
      << ended.dump();
  EXPECT_NE(ended["aside"].get<std::string>().find("null output"), std::string::npos) << ended.dump();
  EXPECT_EQ(ended["asideTitle"], ended["aside"]) << ended.dump();
  EXPECT_EQ(ended["dot"], "dot note") << ended.dump();
  EXPECT_EQ(ended["errors"], 0) << ended.dump();
  EXPECT_EQ(lines_where(ended["lines"], "refused to keep it awake").size(), 1u) << ended.dump();

  // Played again (the refusal is not said again) and stopped with an error
  // on the line and a note waiting behind it: the stop withdraws neither,
  // and the note follows the dismissed error.
  const json& at_stop = run.result("error-at-stop");
  ASSERT_TRUE(at_stop.is_object()) << context;
  EXPECT_EQ(at_stop["stopped"]["status"], "native_seek: the seek failed") << at_stop.dump();
  EXPECT_EQ(at_stop["stopped"]["dot"], "dot error") << at_stop.dump();
  EXPECT_TRUE(at_stop["stopped"]["dismissShown"].get<bool>()) << at_stop.dump();
  EXPECT_EQ(at_stop["dismissed"]["status"], "The output moved") << at_stop.dump();
  EXPECT_EQ(at_stop["dismissed"]["aside"], "the server moved the stream") << at_stop.dump();
  EXPECT_EQ(at_stop["dismissed"]["dot"], "dot note") << at_stop.dump();
}

// The page's web process ends while a song plays (a crash does the same):
// the program says so in at most two lines, the page comes back and answers
// calls, shows the song that kept playing without ever saying there is
// none, and works the engine again; the sink never fell silent meanwhile.
class StandInPageEnd : public NullSinkTest {};

TEST_F(StandInPageEnd, ThePageComesBackAfterItsProcessEndsWhileTheSongPlaysOn) {
  const PulseServerOverride reach(server_->address());
  TempFolder folder("stand-in-recover");
  const DriverRun run = run_driver(folder, {"--recover", sink_});
  const std::string context = run.output + "\n--- standard error ---\n" + run.errors;
  EXPECT_EQ(run.status, 0) << context;

  const json& before = run.result("before-end");
  ASSERT_TRUE(before.is_object()) << context;
  EXPECT_EQ(before["playing"], true) << context;

  // The page answered a call again; what it showed on the way never said
  // that no song was loaded.
  const json& back = run.result("back");
  ASSERT_TRUE(back.is_object()) << context;
  std::cout << "the page answered again " << back["recoverMs"] << " ms after its process was ended\n";
  for (const json& shown : back["shown"]) EXPECT_NE(shown["load"], "No song loaded") << back.dump();

  // It shows the song as the engine plays it: where it was, moving on, on
  // the chosen output, with its waveform and meters.
  const json& restored = run.result("restored");
  ASSERT_TRUE(restored.is_object()) << context;
  EXPECT_EQ(restored["title"], "Morning Drive") << restored.dump();
  EXPECT_EQ(restored["load"], "Ready · 0:20.0") << restored.dump();
  EXPECT_EQ(restored["active"], json::parse("[true,false]")) << restored.dump();
  EXPECT_TRUE(restored["playEnabled"].get<bool>()) << restored.dump();
  EXPECT_TRUE(restored["waveformShown"].get<bool>()) << restored.dump();
  EXPECT_EQ(restored["device"], "pulse:" + sink_) << restored.dump();
  EXPECT_GE(restored["reached"].get<double>(), before["position"].get<double>() + 0.5) << restored.dump();
  bool some_level = false;
  for (const json& readout : restored["stemMeters"]) {
    if (readout.get<std::string>().ends_with(" dB")) some_level = true;
  }
  EXPECT_TRUE(some_level) << restored.dump();
  EXPECT_EQ(restored["errors"], 0) << restored.dump();

  // The sink played on from before the end until the page was back: a busy
  // machine's glitch lasts tens of milliseconds, a song that stopped stays
  // silent for seconds.
  const json& monitor = run.result("monitor");
  ASSERT_TRUE(monitor.is_object()) << context;
  EXPECT_FALSE(monitor["damaged"].get<bool>()) << monitor.dump();
  EXPECT_GE(monitor["seconds"].get<double>(), back["recoverMs"].get<double>() / 1000.0) << monitor.dump();
  EXPECT_LT(monitor["longestSilenceMs"].get<int>(), 500) << monitor.dump();

  // The page that came back pauses the song.
  const json& paused = run.result("pause");
  ASSERT_TRUE(paused.is_object()) << context;
  EXPECT_FALSE(paused["playing"].get<bool>());
  EXPECT_EQ(paused["second"], paused["first"]);

  // What the program said meanwhile: why the page ended, and how much was
  // dropped for it; never a line per batch.
  const std::vector<std::string> said = lines_between_markers(run.errors);
  std::string all;
  for (const std::string& line : said) all += line + "\n";
  EXPECT_LE(said.size(), 2u) << all;
  ASSERT_FALSE(said.empty()) << context;
  EXPECT_NE(said.front().find("its web process was ended by the program"), std::string::npos) << all;
  EXPECT_EQ(all.find("did not reach the page"), std::string::npos) << all;
}

}  // namespace
}  // namespace mirelon::test
