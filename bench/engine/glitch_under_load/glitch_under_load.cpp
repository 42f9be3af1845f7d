// glitch_under_load: whether the engine's output keeps going while every core
// is busy. On the running sound server it loads two null sinks of its own
// (32-bit float, 48 kHz, unloaded at the end). A child process plays the
// 32-stem sine song (sine_song.h, stems pushed as bytes) through the real
// AudioEngine on the first sink while a plain libpulse client, the witness,
// plays the same mix with the same buffer settings on the second, and one
// busy thread per core runs all along. This process records both monitors
// and compares each with the known mix: a gap is at least 1 ms of the song
// missing (silence where the song should be, or a stretch of it skipped).
//
// Two passes of S seconds: "rt", with real-time scheduling as the program
// asks for it, and "no-rt", whose child has every way to it refused
// (refused_priority.h). Each pass prints how the scheduler treated the two
// render threads and, when it can find it (server_thread.h), the sound
// server's main thread, which relays every request and block: gaps of both
// players while it waited long for a CPU are the server's, not the engine's.
// Without a sound server it says why and exits 0.
//
// Last line: "glitch_under_load: engine_gaps N witness_gaps M engine_gaps_no_rt
// K witness_gaps_no_rt L seconds S". The engine should do no worse than the
// witness: N <= M, and K <= L + 1.
//
//   glitch_under_load [--seconds S]     (60 by default)
//
// To measure another client by hand, `--write-mix` writes the mix endlessly
// as raw 32-bit float stereo at 48 kHz (pipe it into pacat), and
// `--count-gaps FILE SECONDS` counts the gaps of a raw recording in that
// format (made with parec from the client's sink monitor).

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/engine/glitch_under_load/gap_finder.h"
#include "bench/engine/glitch_under_load/play_pass.h"
#include "bench/engine/glitch_under_load/refused_priority.h"
#include "bench/engine/glitch_under_load/sine_song.h"
#include "tests/engine/output/monitor_recorder.h"
#include "tests/engine/output/pulse_server.h"

namespace mirelon::bench {
namespace {

using namespace std::chrono_literals;
using test::MonitorRecorder;
// The recordings are compared frame by frame with the song.
static_assert(test::kMonitorRateHz == kSongRateHz && test::kMonitorChannels == kSongChannels);

constexpr std::string_view kPlayFlag = "--play";
constexpr std::string_view kRefusedPass = "no-rt";
// What the recorders take after the child has gone: the server's last
// fragments.
constexpr auto kRecordTail = 300ms;
// Gaps printed per recording, for a first look at their shape.
constexpr std::size_t kGapsShown = 8;
// Gaps of the two recordings this close began at the same moment.
constexpr std::size_t kSameMomentFrames = kSongRateHz / 20;

// Set by SIGINT and SIGTERM while a pass runs: the benchmark stops and
// unloads its sinks.
volatile std::sig_atomic_t g_interrupted = 0;

void on_interrupt(int /*signal*/) { g_interrupted = 1; }

// The two sinks, unloaded however the benchmark ends.
class BenchSinks {
 public:
  static std::unique_ptr<BenchSinks> load(test::TestPulseServer& server, std::string& why) {
    auto sinks = std::unique_ptr<BenchSinks>(new BenchSinks(server));
    for (std::string* name : {&sinks->engine, &sinks->witness}) {
      auto module = server.load_null_sink(*name, "format=float32le rate=48000 channels=2");
      if (!module) {
        why = module.error().text;
        return nullptr;
      }
      sinks->modules_.push_back(*module);
    }
    return sinks;
  }
  ~BenchSinks() {
    for (const std::uint32_t module : modules_) (void)server_.unload_module(module);
  }

  std::string engine;
  std::string witness;

 private:
  explicit BenchSinks(test::TestPulseServer& server) : server_(server) {}
  test::TestPulseServer& server_;
  std::vector<std::uint32_t> modules_;
};

// Runs this executable as the pass's child and waits for it.
bool run_child(const PassSetup& setup) {
  const bool refused = setup.refused;
  const std::string seconds = std::to_string(setup.seconds);
  std::vector<std::string> arguments = {"/proc/self/exe",  std::string(kPlayFlag), setup.pass_name,
                                        setup.engine_sink, setup.witness_sink,     seconds};
  std::vector<std::string> environment;
  if (refused) {
    environment = refused_environment();
  } else {
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  }
  std::vector<char*> argv, envp;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  for (std::string& entry : environment) envp.push_back(entry.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    if (refused && !refuse_realtime_priority()) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
    if (g_interrupted != 0) {
      // The terminal's Ctrl-C reached the child too; make sure it ends, so
      // that the sinks are unloaded on the way out.
      (void)::kill(child, SIGTERM);
      (void)::waitpid(child, &status, 0);
      return false;
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "glitch_under_load: %s: the playing child failed (status %d)\n", setup.pass_name.c_str(),
                 status);
    return false;
  }
  return true;
}

struct PassGaps {
  std::size_t engine = 0;
  std::size_t witness = 0;
};

// The recording's gaps, printed; none when it could not be measured.
std::optional<GapReport> measure(const char* pass, const char* who, const std::vector<float>& recording, bool damaged,
                                 const std::vector<float>& period, double seconds) {
  const auto window = static_cast<std::size_t>(seconds * kSongRateHz);
  const GapReport report = find_gaps(recording, period, window);
  if (!report.found || damaged || report.measured_frames < window) {
    std::fprintf(stderr, "glitch_under_load: %s: the %s recording %s\n", pass, who,
                 !report.found ? "never follows the song"
                 : damaged     ? "has holes"
                               : "is shorter than the measurement");
    return std::nullopt;
  }
  std::printf("glitch_under_load: %s: %s: %zu gaps in %.1f s%s", pass, who, report.gaps.size(),
              static_cast<double>(report.measured_frames) / kSongRateHz, report.lost ? " (lost the song)" : "");
  for (std::size_t i = 0; i < report.gaps.size() && i < kGapsShown; ++i) {
    const Gap& gap = report.gaps[i];
    std::printf("%s %.2f s: %.1f ms missing, %.1f ms skipped", i == 0 ? ";" : ",",
                static_cast<double>(gap.at_frame - report.start_frame) / kSongRateHz,
                static_cast<double>(gap.missing_frames) * 1000.0 / kSongRateHz,
                static_cast<double>(gap.skipped_frames) * 1000.0 / kSongRateHz);
  }
  std::printf("%s\n", report.gaps.size() > kGapsShown ? ", ..." : "");
  return report;
}

// The engine's gaps that began within kSameMomentFrames of one of the
// witness's: the server's or the machine's, not the engine's own. Both
// recordings start together, so their frames count the same time.
std::size_t shared_gaps(const GapReport& engine, const GapReport& witness) {
  return static_cast<std::size_t>(std::ranges::count_if(engine.gaps, [&](const Gap& gap) {
    return std::ranges::any_of(witness.gaps, [&](const Gap& other) {
      const std::size_t apart =
          gap.at_frame > other.at_frame ? gap.at_frame - other.at_frame : other.at_frame - gap.at_frame;
      return apart <= kSameMomentFrames;
    });
  }));
}

std::optional<PassGaps> run_pass(const BenchSinks& sinks, const std::string& pass, bool refused, double seconds,
                                 const std::vector<float>& period) {
  // The child prepares the song, then plays for the measurement and a margin.
  const double expected_seconds = seconds + 30;
  auto engine_recorder = MonitorRecorder::start(sinks.engine, expected_seconds);
  auto witness_recorder = MonitorRecorder::start(sinks.witness, expected_seconds);
  if (!engine_recorder || !witness_recorder) {
    std::fprintf(stderr, "glitch_under_load: %s\n",
                 (!engine_recorder ? engine_recorder.error() : witness_recorder.error()).text.c_str());
    return std::nullopt;
  }
  const bool played = run_child(PassSetup{pass, sinks.engine, sinks.witness, seconds, refused});
  std::this_thread::sleep_for(kRecordTail);
  const bool engine_damaged = (*engine_recorder)->damaged();
  const bool witness_damaged = (*witness_recorder)->damaged();
  const std::vector<float> engine_recording = (*engine_recorder)->finish();
  const std::vector<float> witness_recording = (*witness_recorder)->finish();
  if (!played) return std::nullopt;
  const auto engine = measure(pass.c_str(), "engine", engine_recording, engine_damaged, period, seconds);
  const auto witness = measure(pass.c_str(), "witness", witness_recording, witness_damaged, period, seconds);
  if (!engine || !witness) return std::nullopt;
  std::printf("glitch_under_load: %s: %zu of the engine's gaps began within %zu ms of one of the witness's\n",
              pass.c_str(), shared_gaps(*engine, *witness), kSameMomentFrames * 1000 / kSongRateHz);
  return PassGaps{engine->gaps.size(), witness->gaps.size()};
}

int run_benchmark(double seconds) {
  std::string why;
  auto server = test::TestPulseServer::connect(why);
  if (!server) {
    std::printf("glitch_under_load: no sound server (%s); nothing to measure\n", why.c_str());
    return 0;
  }
  auto sinks = BenchSinks::load(*server, why);
  if (!sinks) {
    std::fprintf(stderr, "glitch_under_load: %s\n", why.c_str());
    return 1;
  }
  struct sigaction interrupt {};
  interrupt.sa_handler = &on_interrupt;
  sigemptyset(&interrupt.sa_mask);
  (void)::sigaction(SIGINT, &interrupt, nullptr);
  (void)::sigaction(SIGTERM, &interrupt, nullptr);
  std::printf("glitch_under_load: %zu stems of sines at %u Hz; %u cores; two passes of %.0f s\n", kSongStems,
              kSongRateHz, std::max(1U, std::thread::hardware_concurrency()), seconds);
  const std::vector<float> period = mix_period();
  const auto rt = run_pass(*sinks, "rt", false, seconds, period);
  if (!rt) return 1;
  const auto no_rt = run_pass(*sinks, std::string(kRefusedPass), true, seconds, period);
  if (!no_rt) return 1;
  std::printf(
      "glitch_under_load: engine_gaps %zu witness_gaps %zu engine_gaps_no_rt %zu witness_gaps_no_rt %zu "
      "seconds %.0f\n",
      rt->engine, rt->witness, no_rt->engine, no_rt->witness, seconds);
  return 0;
}

// For comparisons with other clients by hand: the mix, endlessly, as raw
// 32-bit float stereo on standard output (for pacat), and the gaps of a raw
// recording of the same format (from parec).
int write_mix() {
  const std::vector<float> period = mix_period();
  while (std::fwrite(period.data(), sizeof(float), period.size(), stdout) == period.size()) {
  }
  return 0;
}

int count_gaps(const char* path, double seconds) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return 1;
  std::vector<float> recording;
  std::vector<float> buffer(1 << 16);
  std::size_t read = 0;
  while ((read = std::fread(buffer.data(), sizeof(float), buffer.size(), file)) > 0) {
    recording.insert(recording.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(read));
  }
  std::fclose(file);
  return measure("file", path, recording, false, mix_period(), seconds).has_value() ? 0 : 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: glitch_under_load [--seconds S]\n"
               "       glitch_under_load --write-mix | pacat --raw --format=float32le --rate=48000 ...\n"
               "       glitch_under_load --count-gaps RECORDING.f32 SECONDS\n");
  return 2;
}

}  // namespace
}  // namespace mirelon::bench

int main(int argc, char** argv) {
  using namespace mirelon::bench;
  if (argc == 6 && argv[1] == kPlayFlag) {
    return play_pass(
        PassSetup{argv[2], argv[3], argv[4], std::strtod(argv[5], nullptr), std::string_view(argv[2]) == kRefusedPass});
  }
  if (argc == 2 && std::string_view(argv[1]) == "--write-mix") return write_mix();
  if (argc == 4 && std::string_view(argv[1]) == "--count-gaps") {
    return count_gaps(argv[2], std::strtod(argv[3], nullptr));
  }
  double seconds = 60;
  if (argc == 3 && std::string_view(argv[1]) == "--seconds") {
    seconds = std::strtod(argv[2], nullptr);
    if (!(seconds >= 1)) return usage();
  } else if (argc != 1) {
    return usage();
  }
  return run_benchmark(seconds);
}
