// The stand-in front end inside the real program: the program's start-up
// with the embedded web/dist on a desktop of its own (scripts/with-desktop),
// playing on a null sink of this test's own on the sound server, worked by
// the driver (driver/): it chooses the sink, loads the first demo song,
// plays and pauses it, and moves to the next song from the tray menu.
// Skipped when no sound server answers.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/engine/output/null_sink_test.h"
#include "tests/support/temp_folder.h"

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

DriverRun run_driver(const TempFolder& folder, const std::string& sink) {
  const std::filesystem::path out = folder.path() / "driver.out";
  const std::filesystem::path err = folder.path() / "driver.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string wrapper = MIRELON_WITH_DESKTOP;
  std::string driver = MIRELON_STAND_IN_DRIVER;
  std::string sink_arg = sink;
  std::vector<char*> argv = {wrapper.data(), driver.data(), sink_arg.data(), nullptr};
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

class StandInFrontEnd : public NullSinkTest {};

TEST_F(StandInFrontEnd, PlaysTheFirstSongOnTheChosenSinkPausesItAndTheTrayLoadsTheNext) {
  // The wrapper gives the program a fresh home and runtime folder, where
  // libpulse would not find the server by itself.
  const PulseServerOverride reach(server_->address());
  TempFolder folder("stand-in");
  const DriverRun run = run_driver(folder, sink_);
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

  // Paused: the position stays where it stopped.
  const json& paused = run.result("pause");
  ASSERT_TRUE(paused.is_object()) << context;
  EXPECT_FALSE(paused["playing"].get<bool>());
  EXPECT_GT(paused["first"].get<double>(), 0.0);
  EXPECT_EQ(paused["second"], paused["first"]);

  // The tray's "Next Song" loads the second song.
  EXPECT_TRUE(run.steps.contains("tray") && run.steps.at("tray").contains("result")) << context;
  const json& next = run.result("next");
  EXPECT_EQ(next["title"], "Night Shift") << context;
  EXPECT_EQ(next["active"], json::parse("[false,true]")) << context;

  // Nothing the page did was refused by its content-security policy.
  EXPECT_EQ(next["violations"], 0) << context;
  EXPECT_EQ(next["refused"], json::array()) << context;
}

}  // namespace
}  // namespace mirelon::test
