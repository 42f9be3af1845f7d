// desktop_idle_cost: what the window costs while nothing changes. The
// program as desktop/main.cpp runs it (its embedded front end, the GTK
// shell, the sound server's output) plays the stand-in page's first song on
// a null sink of its own, while a driver thread works the page and reads
// /proc: the CPU seconds per second of the program and of its web process
// over 20 s with the song loaded and stopped, then over 20 s while it plays
// (moved back near its start twice, as the demo song lasts 20 s). Then it
// ends the web process (webkit_web_view_terminate_web_process) and times
// how long until the reloaded page answers a call (-1: not within 10 s).
// Before measuring it waits for the engine's FFT planning to end: a fresh
// data folder (scripts/with-desktop gives one) plans for tens of seconds, so
// the plans of the first run are kept in the temporary folder
// ("mirelon-idle-cost-fft-wisdom") and handed to the next runs.
//
//   scripts/with-desktop build/bench/desktop_idle_cost
//
// It needs a sound server (the wrapper keeps the caller's reachable);
// without one it says why and exits 0. Last line: "idle_cost:
// program_stopped A page_stopped B program_playing C page_playing D
// recover_ms E" (cores, lower is better; targets: A, B <= 0.02, C <= 0.15,
// D <= 0.60, E <= 5000).

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/desktop/idle_cost/page_scripts.h"
#include "bench/desktop/idle_cost/process_cpu.h"
#include "desktop/program.h"
#include "engine/audio_engine/audio_engine.h"
#include "shell/data_folder/data_folder.h"
#include "shell/gtk/gtk_window.h"
#include "tests/engine/output/pulse_server.h"
#include "tests/web/driver/page_runner.h"
#include "tests/web/driver/page_steps.h"

namespace mirelon::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kMeasure = 20s;
constexpr auto kRewindEvery = 8s;
constexpr auto kSettle = 3s;
constexpr auto kReadyLimit = 90s;
constexpr auto kPlanningLimit = 300s;
constexpr auto kRecoverLimit = 10s;
constexpr auto kRecoverPoll = 10ms;
constexpr std::string_view kWebProcessName = "WebKitWebProces";
constexpr std::string_view kPlanningThreadName = "native-audio-ff";

// The FFT plans a run made, kept for the next: the data folder is new at
// every run.
std::filesystem::path kept_wisdom() { return std::filesystem::temp_directory_path() / "mirelon-idle-cost-fft-wisdom"; }

std::optional<std::filesystem::path> wisdom_in_data_folder() {
  core::Result<std::filesystem::path> folder = shell::user_data_folder();
  if (!folder.ok()) return std::nullopt;
  return folder.value() / engine::kFftWisdomFileName;
}

void copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  if (!std::filesystem::exists(from, error)) return;
  std::filesystem::create_directories(to.parent_path(), error);
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
}

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

struct Cost {
  double program = -1;  // cores
  double page = -1;
  bool page_ended = false;
};

// The web process's threads by name, numbers dropped ("llvmpipe-3" counts
// as "llvmpipe"), as "name xN" pairs: which rendering path the page took.
std::string thread_summary(pid_t pid) {
  std::map<std::string, int> counts;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(entry.path() / "comm");
    std::string name;
    std::getline(in, name);
    while (!name.empty() && (std::isdigit(static_cast<unsigned char>(name.back())) || name.back() == '-')) {
      name.pop_back();
    }
    ++counts[name];
  }
  std::string out;
  for (const auto& [name, count] : counts) {
    if (count > 1 || name.starts_with("llvmpipe") || name.starts_with("Skia")) {
      out += (out.empty() ? "" : ", ") + name + " x" + std::to_string(count);
    }
  }
  return out;
}

class Bench {
 public:
  Bench(shell::DesktopApp& app, WebKitWebView* view, std::string sink, std::function<void()> unload_sink)
      : app_(app), page_(view), sink_(std::move(sink)), unload_sink_(std::move(unload_sink)) {}

  // Driver thread. The whole run; answers the exit status.
  int run() {
    if (!page_.wait_until_ready(kReadyLimit)) return fail("the page did not become ready");
    if (!step("helpers", test::kInstallHelpers)) return 1;
    if (!step("device", test::kChooseDevice, {{"deviceId", "pulse:" + sink_}})) return 1;
    if (!step("load", test::kLoadFirstSong)) return 1;
    // Played and stopped once, so that what stopping leaves is measured.
    if (!step("play", kPlay) || !step("stop", kStop)) return 1;
    wait_for_planning();
    std::this_thread::sleep_for(kSettle);
    const Cost stopped = measure("stopped", false);
    if (!step("play", kPlay)) return 1;
    std::this_thread::sleep_for(kSettle);
    const Cost playing = measure("playing", true);
    const double recover_ms = recover();
    unload_sink_();
    print_line("idle_cost: program_stopped " + fixed(stopped.program, 3) + " page_stopped " +
               fixed(stopped.page, 3) + " program_playing " + fixed(playing.program, 3) + " page_playing " +
               fixed(playing.page, 3) + " recover_ms " + fixed(recover_ms, 0));
    return 0;
  }

  void finish(int code) {
    test::on_main<bool>([this, code](test::Done<bool> done) {
      app_.exit(code);
      done->set_value(true);
    });
  }

 private:
  static std::string fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
  }

  int fail(const std::string& why) {
    print_line("idle_cost: " + why);
    unload_sink_();
    return 1;
  }

  bool step(std::string_view name, std::string_view body, const nlohmann::json& args = nlohmann::json::object()) {
    const test::ScriptAnswer answer = page_.run(body, args);
    print_line(std::string(name) + ": " + (answer.ok ? answer.text : "failed: " + answer.text));
    if (!answer.ok) unload_sink_();
    return answer.ok;
  }

  // A data folder's first start plans the usual FFT sizes on a thread of
  // the engine's for tens of seconds; that is not the window's cost.
  void wait_for_planning() {
    const auto start = Clock::now();
    while (has_thread_named(kPlanningThreadName) && Clock::now() - start < kPlanningLimit) {
      std::this_thread::sleep_for(250ms);
    }
    const double waited = std::chrono::duration<double>(Clock::now() - start).count();
    if (waited > 0.5) print_line("waited " + fixed(waited, 1) + " s for the engine's FFT planning to end");
    if (const auto wisdom = wisdom_in_data_folder()) copy_file_over(*wisdom, kept_wisdom());
  }

  Cost measure(std::string_view phase, bool rewind) {
    const pid_t self = getpid();
    const CpuSeconds pages_before = descendants_named(self, kWebProcessName);
    const double program_before = process_cpu_seconds(self);
    const std::map<std::string, double> threads_before = thread_cpu_seconds(self);
    std::map<pid_t, std::map<std::string, double>> page_threads_before;
    for (const auto& [pid, used] : pages_before) page_threads_before[pid] = thread_cpu_seconds(pid);
    const auto start = Clock::now();
    auto next_rewind = start + kRewindEvery;
    while (Clock::now() - start < kMeasure) {
      const auto end = start + kMeasure;
      if (rewind && next_rewind < end) {
        std::this_thread::sleep_until(next_rewind);
        page_.run(kRewind);
        next_rewind += kRewindEvery;
      } else {
        std::this_thread::sleep_until(end);
      }
    }
    const double program_after = process_cpu_seconds(self);
    const std::map<std::string, double> threads_after = thread_cpu_seconds(self);
    const CpuSeconds pages_after = descendants_named(self, kWebProcessName);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Cost cost;
    cost.program = (program_after - program_before) / seconds;
    cost.page = used_between(pages_before, pages_after) / seconds;
    for (const auto& [pid, used] : pages_before) cost.page_ended |= !pages_after.contains(pid);
    std::string pages;
    for (const auto& [pid, used] : pages_after) {
      pages += " [" + std::to_string(pid) + ": " + thread_summary(pid) + "]";
    }
    print_line(std::string(phase) + ": program " + fixed(cost.program, 3) + " cores, page " + fixed(cost.page, 3) +
               " cores over " + fixed(seconds, 1) + " s; web process" + pages +
               (cost.page_ended ? "; a web process ended meanwhile" : ""));
    print_line("  program's threads: " + busiest(threads_before, threads_after, seconds));
    for (const auto& [pid, used] : pages_after) {
      print_line("  web process " + std::to_string(pid) + "'s threads: " +
                 busiest(page_threads_before[pid], thread_cpu_seconds(pid), seconds));
    }
    return cost;
  }

  // The threads that used at least a thousandth of a core, busiest first.
  static std::string busiest(const std::map<std::string, double>& before, const std::map<std::string, double>& after,
                             double seconds) {
    std::vector<std::pair<double, std::string>> used;
    for (const auto& [name, cpu] : after) {
      const auto earlier = before.find(name);
      const double cores = (cpu - (earlier != before.end() ? earlier->second : 0)) / seconds;
      if (cores >= 0.001) used.emplace_back(cores, name);
    }
    std::sort(used.rbegin(), used.rend());
    std::string out;
    for (const auto& [cores, name] : used) out += (out.empty() ? "" : ", ") + name + " " + fixed(cores, 3);
    return out.empty() ? "none above 0.001" : out;
  }

  // Milliseconds from ending the web process to the reloaded page's first
  // answered call; -1 when none answered within the limit.
  double recover() {
    const auto ended = Clock::now();
    test::on_main<bool>([view = page_.view()](test::Done<bool> done) {
      webkit_web_view_terminate_web_process(view);
      done->set_value(true);
    });
    while (Clock::now() - ended < kRecoverLimit) {
      const test::ScriptAnswer answer = page_.run(kAnswersCall);
      if (answer.ok && answer.text == "true") {
        return std::chrono::duration<double, std::milli>(Clock::now() - ended).count();
      }
      std::this_thread::sleep_for(kRecoverPoll);
    }
    print_line("recover: the page answered no call within " + std::to_string(kRecoverLimit.count()) + " s");
    return -1;
  }

  shell::DesktopApp& app_;
  test::PageRunner page_;
  const std::string sink_;
  std::function<void()> unload_sink_;
};

}  // namespace
}  // namespace mirelon::bench

int main(int /*argc*/, char** argv) {
  using namespace mirelon;
  std::string why;
  std::shared_ptr<test::TestPulseServer> server = test::TestPulseServer::connect(why);
  if (!server) {
    std::printf("idle_cost: no sound server reachable (%s); set PULSE_SERVER to one\n", why.c_str());
    return 0;
  }
  std::string sink;
  auto module = server->load_null_sink(sink);
  if (!module.ok()) {
    std::printf("idle_cost: no null sink: %s\n", module.error().text.c_str());
    return 1;
  }
  if (const auto wisdom = bench::wisdom_in_data_folder()) bench::copy_file_over(bench::kept_wisdom(), *wisdom);
  // The program finds the server where this process found it.
  ::setenv("PULSE_SERVER", server->address().c_str(), 1);
  auto unload = [server, index = *module, done = std::make_shared<std::once_flag>()] {
    std::call_once(*done, [&] { (void)server->unload_module(index); });
  };

  desktop::RunParams params = desktop::program_params(argv);
  params.build_shell = [sink, unload, build = std::move(params.build_shell)](shell::AppBuilder builder,
                                                                            shell::ShellConfig config) {
    builder.setup = [inner = std::move(builder.setup), sink, unload](shell::DesktopApp& app) -> core::Status {
      core::Status status = inner(app);
      if (!status.ok()) return status;
      auto* window = dynamic_cast<shell::gtk::GtkAppWindow*>(app.window("main"));
      if (window == nullptr) return core::fail("the benchmark found no window main");
      std::thread([&app, view = window->web_view(), sink, unload] {
        bench::Bench run(app, view, sink, unload);
        run.finish(run.run());
      }).detach();
      return status;
    };
    return build(std::move(builder), std::move(config));
  };
  desktop::run_app(std::move(params));
  return 0;
}
