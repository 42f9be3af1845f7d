// mirelon-stand-in-driver SINK LOST_SINK LOST_MODULE
// mirelon-stand-in-driver --no-sound-server
// mirelon-stand-in-driver --recover SINK
//
// The program as desktop/main.cpp runs it
// (desktop/program.h: the configuration with the embedded front end, the
// GTK shell, the sound server's output), with a driver thread that works
// the window as a person would: scripts run in the page click its controls and read what it shows,
// and the tray menu's entries are clicked by a tray host of the driver's
// own on the session bus.
// With a sink to lose, the driver removes it (unloading LOST_MODULE) while a
// song plays on it; with no sound server, it reads what the page says of
// the silent output and plays a song there, on a computer whose keep-awake
// platform refuses (the words of driver/system_words.h), seen in the
// window's first size and at its smallest, until the song ends. With
// --recover, the page's web process is ended while the song plays, and the
// driver watches the page come back, recording the sink's monitor
// meanwhile; on standard error, the lines the program printed about it lie
// between the markers of driver/markers.h.
// Each step prints one line "STEP {...}" with what it found; the program
// ends with status 0 when every step answered and 1 at the first that did
// not. With MIRELON_STAND_IN_SHOTS naming a folder, the window is saved
// there as "<step>.png" after each step.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/program.h"
#include "shell/gtk/gtk_window.h"
#include "shell/headless/fake_keep_awake.h"
#include "tests/engine/output/monitor_recorder.h"
#include "tests/engine/output/pulse_server.h"
#include "tests/support/tray/tray_host.h"
#include "tests/web/driver/markers.h"
#include "tests/web/driver/output_steps.h"
#include "tests/web/driver/page_runner.h"
#include "tests/web/driver/page_steps.h"
#include "tests/web/driver/system_words.h"

namespace mirelon::test {
namespace {

using nlohmann::json;

constexpr auto kReadyLimit = std::chrono::seconds(90);
// While the page comes back, it is asked often, so that the time it took
// is known to a few tens of milliseconds.
constexpr auto kBackLimit = std::chrono::seconds(60);
constexpr auto kBackPoll = std::chrono::milliseconds(20);
constexpr auto kRegistrationLimit = std::chrono::seconds(30);
// The main window's first size and its smallest (config/app_context.cpp).
constexpr int kWindowWidth = 1280;
constexpr int kSmallestWidth = 900;
constexpr int kSmallestHeight = 600;
// A 10 ms block of the monitor whose loudest sample stays under -60 dBFS
// counts as silence: the demo song never falls that low while it plays.
constexpr float kSilentPeak = 1e-3F;
constexpr std::size_t kBlockFrames = test::kMonitorRateHz / 100;

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// A step done outside the page: what it did, or why it failed.
void print_step(std::string_view name, const core::Status& done, json result) {
  json line = {{"step", name}};
  if (done.ok()) {
    line["result"] = std::move(result);
  } else {
    line["error"] = done.error().text;
  }
  print_line("STEP " + line.dump());
}

class Driver {
 public:
  Driver(shell::DesktopApp& app, WebKitWebView* view, TrayHost& tray) : app_(app), page_(view), tray_(tray) {}

  // Driver thread. Runs an async function body in the page with `args` as
  // its one argument (a JSON text the body parses) and waits for its value.
  ScriptAnswer run(std::string_view body, const json& args) { return page_.run(body, args); }

  // Driver thread. Until the page says it is ready, within a bound.
  bool wait_until_ready() { return page_.wait_until_ready(kReadyLimit); }

  // Driver thread. One step in the page: printed, and false when it failed.
  bool step(std::string_view name, std::string_view body, const json& args = json::object(),
            json* result = nullptr) {
    ScriptAnswer answer = run(body, args);
    json line = {{"step", name}};
    if (answer.ok) {
      line["result"] = json::parse(answer.text, nullptr, false);
      if (result != nullptr) *result = line["result"];
    } else {
      line["error"] = answer.text;
    }
    print_line("STEP " + line.dump());
    save_shot(name);
    return answer.ok;
  }

  // Driver thread. Ends the page's web process, as a crash would.
  void end_page() {
    on_main<bool>([view = page_.view()](Done<bool> done) {
      webkit_web_view_terminate_web_process(view);
      done->set_value(true);
    });
  }

  // Driver thread. Asks for the window to be `width` x `height` (its
  // smallest size at most); the page sees the new size a little later.
  bool resize(std::string_view name, int width, int height) {
    on_main<bool>([view = page_.view(), width, height](Done<bool> done) {
      GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
      if (GTK_IS_WINDOW(top)) gtk_window_resize(GTK_WINDOW(top), width, height);
      done->set_value(true);
    });
    print_step(name, {}, {{"width", width}, {"height", height}});
    return true;
  }

  // Driver thread. Clicks the tray menu's entry with that label, once the
  // program's item has registered with the host.
  bool tray(std::string_view name, std::string_view label) {
    const std::optional<TrayHost::Item> item = tray_.wait_for_item(kRegistrationLimit);
    core::Status done = core::fail("no tray item registered with the host");
    if (item) done = tray_.click(*item, label);
    print_step(name, done, {{"clicked", label}});
    return done.ok();
  }

  // Driver thread. Ends the program with `code`.
  void finish(int code) {
    on_main<bool>([this, code](Done<bool> done) {
      app_.exit(code);
      done->set_value(true);
    });
  }

 private:
  // The page as the web view draws it now.
  void save_shot(std::string_view name) {
    const char* folder = std::getenv("MIRELON_STAND_IN_SHOTS");
    if (folder == nullptr) return;
    const std::string file = std::string(folder) + "/" + std::string(name) + ".png";
    on_main<bool>([view = page_.view(), file](Done<bool> done) {
      webkit_web_view_get_snapshot(
          view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
          [](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::pair<Done<bool>, std::string>> shot(static_cast<std::pair<Done<bool>, std::string>*>(data));
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
            if (surface != nullptr) {
              cairo_surface_write_to_png(surface, shot->second.c_str());
              cairo_surface_destroy(surface);
            }
            shot->first->set_value(surface != nullptr);
          },
          new std::pair<Done<bool>, std::string>(std::move(done), file));
    });
  }

  shell::DesktopApp& app_;
  PageRunner page_;
  TrayHost& tray_;
};

// What the driver was asked to do.
struct Plan {
  std::string sink;
  std::string lost_sink;
  std::uint32_t lost_module = 0;
  bool no_sound_server = false;
  bool recover = false;
};

// Driver thread. Removes a sink from the sound server, as unplugging a
// device does.
bool unplug(std::string_view name, std::uint32_t module) {
  std::string why;
  core::Status done = core::fail("no sound server");
  if (auto server = TestPulseServer::connect(why)) {
    done = server->unload_module(module);
  } else {
    done = core::fail(why);
  }
  print_step(name, done, {{"module", module}});
  return done.ok();
}

// The steps of a person's first minute: choose the test's sink, load the
// first song, play it, pause it, and move to the next song from the tray;
// then see two sinks described alike told apart, play on one of them,
// lose it while the song plays, and choose the system default.
int drive(Driver& driver, const Plan& plan) {
  if (!driver.wait_until_ready()) {
    print_line(R"(STEP {"step":"ready","error":"the page did not become ready"})");
    return 1;
  }
  if (plan.no_sound_server) {
    const bool all = driver.step("helpers", kInstallHelpers) && driver.step("watch", kWatchStatus) &&
                     driver.step("silent", kSeeSilence) && driver.step("load", kLoadFirstSong) &&
                     driver.step("play", kPlayAndWatch) && driver.step("silent-playing", kSeeSilence) &&
                     driver.step("refused", kSeeRefusal, {{"width", kWindowWidth}}) &&
                     driver.resize("smallest", kSmallestWidth, kSmallestHeight) &&
                     driver.step("refused-smallest", kSeeRefusal, {{"width", kSmallestWidth}}) &&
                     driver.step("ended", kLetTheSongEnd) && driver.step("error-at-stop", kErrorAtStop);
    return all ? 0 : 1;
  }
  const bool all = driver.step("helpers", kInstallHelpers) && driver.step("watch", kWatchStatus) &&
                   driver.step("device", kChooseDevice, {{"deviceId", "pulse:" + plan.sink}}) &&
                   driver.step("load", kLoadFirstSong) && driver.step("play", kPlayAndWatch) &&
                   driver.step("pause", kPauseAndWatch) && driver.tray("tray", "Next Song") &&
                   driver.step("next", kSeeNextSong) &&
                   driver.step("alike", kSeeAlikeDevices, {{"sinks", {plan.sink, plan.lost_sink}}}) &&
                   driver.step("choose-lost", kChooseDevice, {{"deviceId", "pulse:" + plan.lost_sink}}) &&
                   driver.step("play-on", kPlayOn) && unplug("unplug", plan.lost_module) &&
                   driver.step("lost", kSeeOutputLost, {{"lostId", "pulse:" + plan.lost_sink}}) &&
                   driver.step("default", kChooseSystemDefault);
  return all ? 0 : 1;
}

// The recording in 10 ms blocks: how many were silent, the longest run of
// them, and the quietest block's peak.
json silence_of(const std::vector<float>& samples) {
  const std::size_t frames = samples.size() / test::kMonitorChannels;
  std::size_t blocks = 0;
  std::size_t silent = 0;
  std::size_t run = 0;
  std::size_t longest = 0;
  float quietest = 1.0F;
  json silent_at = json::array();
  for (std::size_t start = 0; start + kBlockFrames <= frames; start += kBlockFrames) {
    float peak = 0.0F;
    for (std::size_t i = start * test::kMonitorChannels; i < (start + kBlockFrames) * test::kMonitorChannels; ++i) {
      peak = std::max(peak, std::fabs(samples[i]));
    }
    ++blocks;
    quietest = std::min(quietest, peak);
    if (peak < kSilentPeak) {
      if (silent_at.size() < 10) silent_at.push_back(start * 1000 / test::kMonitorRateHz);
      ++silent;
      longest = std::max(longest, ++run);
    } else {
      run = 0;
    }
  }
  return {{"seconds", static_cast<double>(frames) / test::kMonitorRateHz},
          {"blocks", blocks},
          {"silentBlocks", silent},
          {"silentAtMs", silent_at},
          {"longestSilenceMs", longest * 10},
          {"quietestDb", quietest > 0.0F ? std::round(20.0 * std::log10(quietest)) : -999.0}};
}

// Ends the page's process and waits until the page answers a call again:
// the time that took, and every song title and load text the page showed
// on the way.
bool end_and_wait_for_page(Driver& driver) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(kEndMarker.size()), kEndMarker.data());
  std::fflush(stderr);
  const auto ended = std::chrono::steady_clock::now();
  driver.end_page();
  std::set<std::pair<std::string, std::string>> shown;
  std::size_t polls = 0;
  bool answered = false;
  while (!answered && std::chrono::steady_clock::now() - ended < kBackLimit) {
    const ScriptAnswer answer = driver.run(kFirstAnswer, json::object());
    ++polls;
    const json seen = answer.ok ? json::parse(answer.text, nullptr, false) : json();
    if (seen.is_object()) {
      if (seen["load"].is_string() && seen["title"].is_string()) {
        shown.insert({seen["load"].get<std::string>(), seen["title"].get<std::string>()});
      }
      answered = seen["answered"] == true;
    }
    if (!answered) std::this_thread::sleep_for(kBackPoll);
  }
  const auto back = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ended);
  json line = {{"step", "back"}};
  json seen = json::array();
  for (const auto& [load, title] : shown) seen.push_back({{"load", load}, {"title", title}});
  json result = {{"recoverMs", back.count()}, {"polls", polls}, {"shown", seen}};
  if (answered) {
    line["result"] = result;
  } else {
    line["error"] = "the page answered no call within the limit: " + result.dump();
  }
  print_line("STEP " + line.dump());
  return answered;
}

// A song plays; the page's process ends and the page comes back while the
// sink's monitor is recorded; then the page that came back pauses the song.
int drive_recovery(Driver& driver, const std::string& sink) {
  if (!driver.wait_until_ready()) {
    print_line(R"(STEP {"step":"ready","error":"the page did not become ready"})");
    return 1;
  }
  if (!(driver.step("helpers", kInstallHelpers) &&
        driver.step("device", kChooseDevice, {{"deviceId", "pulse:" + sink}}) &&
        driver.step("load", kLoadFirstSong) && driver.step("play", kPlayAndWatch))) {
    return 1;
  }
  auto recorder = test::MonitorRecorder::start(sink, 60);
  if (!recorder.ok()) {
    print_line("STEP " + json{{"step", "monitor"}, {"error", recorder.error().text}}.dump());
    return 1;
  }
  json before;
  if (!driver.step("before-end", kBeforeTheEnd, {{"songId", "demo-1"}}, &before)) return 1;
  const bool back = end_and_wait_for_page(driver) && driver.step("helpers-again", kInstallHelpers) &&
                    driver.step("restored", kSeeRestored, {{"from", before["position"]}});
  const bool damaged = (*recorder)->damaged();
  json monitor = silence_of((*recorder)->finish());
  monitor["damaged"] = damaged;
  print_line("STEP " + json{{"step", "monitor"}, {"result", monitor}}.dump());
  std::fprintf(stderr, "%.*s\n", static_cast<int>(kBackMarker.size()), kBackMarker.data());
  std::fflush(stderr);
  return back && driver.step("pause", kPauseAndWatch) ? 0 : 1;
}

}  // namespace
}  // namespace mirelon::test

int main(int argc, char** argv) {
  using namespace mirelon;
  test::Plan plan;
  if (argc == 2 && std::string_view(argv[1]) == "--no-sound-server") {
    plan.no_sound_server = true;
  } else if (argc == 3 && std::string_view(argv[1]) == "--recover") {
    plan.recover = true;
    plan.sink = argv[2];
  } else if (argc == 4) {
    plan.sink = argv[1];
    plan.lost_sink = argv[2];
    plan.lost_module = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  } else {
    std::fprintf(stderr,
                 "usage: mirelon-stand-in-driver SINK LOST_SINK LOST_MODULE | --no-sound-server | --recover SINK\n");
    return 2;
  }
  core::Result<std::unique_ptr<test::TrayHost>> tray = test::TrayHost::start();
  if (!tray.ok()) {
    std::fprintf(stderr, "mirelon-stand-in-driver: %s\n", tray.error().text.c_str());
    return 1;
  }
  test::TrayHost& host = **tray;
  // The program as it runs, with the driver started once its setup is done.
  desktop::RunParams params = desktop::program_params(argv);
  if (plan.no_sound_server) {
    auto refusing = std::make_shared<shell::headless::FakeKeepAwake>();
    refusing->refuse_with(std::string(test::kKeepAwakeRefusal));
    params.setup.keep_awake = std::move(refusing);
  }
  params.build_shell = [plan, &host, build = std::move(params.build_shell)](shell::AppBuilder builder,
                                                                            shell::ShellConfig config) {
    builder.setup = [inner = std::move(builder.setup), plan, &host](shell::DesktopApp& app) -> core::Status {
      core::Status status = inner(app);
      if (!status.ok()) return status;
      auto* window = dynamic_cast<shell::gtk::GtkAppWindow*>(app.window("main"));
      if (window == nullptr) return core::fail("the driver found no window main");
      std::thread([&app, view = window->web_view(), plan, &host] {
        test::Driver driver(app, view, host);
        driver.finish(plan.recover ? test::drive_recovery(driver, plan.sink) : test::drive(driver, plan));
      }).detach();
      return status;
    };
    return build(std::move(builder), std::move(config));
  };
  desktop::run_app(std::move(params));
  return 0;
}
