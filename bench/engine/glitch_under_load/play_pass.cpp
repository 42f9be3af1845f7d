/*
 * The playing child of one pass: it builds an AudioEngine on the real output host, points it at
 * the pass's engine sink, pushes every sine stem's bytes under its cache key and loads the song.
 * Only then do the busy threads and the witness player start, and the engine plays with a loop
 * jump that the poll loop re-arms each time one is performed, until the pass's seconds plus a
 * margin have passed. Around that loop it reads scheduler counters of both render threads and,
 * when found, the server's main thread, and prints them. Afterwards it pauses, drops the witness
 * and shuts the engine down.
 */
#include "bench/engine/glitch_under_load/play_pass.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/engine/glitch_under_load/server_thread.h"
#include "bench/engine/support/engine_bench.h"
#include "bench/engine/glitch_under_load/sine_song.h"
#include "bench/engine/glitch_under_load/thread_profile.h"
#include "bench/engine/glitch_under_load/witness_player.h"
#include "core/cache/stem_cache.h"
#include "engine/audio_engine/audio_engine.h"
#include "engine/output/open_host.h"
#include "tests/engine/output/pulse_server.h"

namespace mirelon::bench {
namespace {

using namespace std::chrono_literals;

// The song id given to load_song.
constexpr std::string_view kSongId = "glitch_under_load";
// Both players run this much longer than the measurement, so that its
// window, which starts where each was first found, is covered.
constexpr std::chrono::seconds kMarginTime{3};
// How often the loop below checks the position and the jump count.
constexpr auto kJumpPollInterval = 20ms;
// The threads that fill the two streams.
const std::string kEngineThread = "pulse-audio-out";
const std::string kWitnessThread = "witness-out";

std::string stem_url(std::size_t stem) { return "https://glitch.invalid/stem-" + std::to_string(stem) + ".wav"; }

// One per core, spinning for the whole pass at the priority they were born with.
class BusyThreads {
 public:
  BusyThreads() {
    // At least one thread, even when hardware_concurrency reports 0.
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    for (unsigned core = 0; core < cores; ++core) {
      threads_.emplace_back([this] {
        std::uint64_t x = 1;
        // stop_ is checked once per 1000 steps, so shutdown waits at most one batch.
        while (!stop_.load(std::memory_order_relaxed)) {
          for (int i = 0; i < 1000; ++i) x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        }
        // The result is stored, so the spinning work is used and not dropped as dead code.
        sink_.fetch_add(x, std::memory_order_relaxed);
      });
    }
  }
  ~BusyThreads() {
    // busy lives until play_pass returns, so the spinning lasts through playback and shutdown.
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }
  std::size_t count() const { return threads_.size(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sink_{0};
  std::vector<std::thread> threads_;
};

// The scheduling policy of this process's thread named `name`, as "SCHED_FIFO 4".
std::string thread_policy(const std::string& name) {
  const std::optional<int> id = find_thread(name);
  if (!id) return "not found";
  // A failed lookup returns -1 and is shown as "SCHED_OTHER"; if getting the parameters fails, the
  // priority stays 0.
  const int policy = ::sched_getscheduler(*id);
  sched_param param{};
  (void)::sched_getparam(*id, &param);
  return policy == SCHED_FIFO ? "SCHED_FIFO " + std::to_string(param.sched_priority)
         : policy == SCHED_RR ? "SCHED_RR " + std::to_string(param.sched_priority)
                              : "SCHED_OTHER";
}

// The sound server's main thread, when this process can find it.
std::optional<std::string> find_server_thread() {
  std::string why;
  // Opens its own connection; without a server no thread is reported.
  const auto server = test::TestPulseServer::connect(why);
  if (!server) return std::nullopt;
  return server_main_thread(server->address());
}

// The engine's events: only an error is told.
class QuietEvents final : public NoEvents {
 public:
  // Only errors are printed; every other event is ignored.
  void error(const engine::EngineErrorEvent& event) override {
    std::fprintf(stderr, "glitch_under_load: engine error: %s\n", event.message.c_str());
  }
};

}  // namespace

int play_pass(const PassSetup& setup) {
  const char* const name = setup.pass_name.c_str();
  // With no clock, no preparer and no data folder, the song can only come from the pushed bytes.
  auto created = engine::AudioEngine::create({.events = std::make_shared<QuietEvents>(),
                                              .data_folder = core::fail("no data folder here"),
                                              .host = engine::output::open_output_host(),
                                              .clock = nullptr,
                                              .preparer = nullptr});
  if (!created) {
    std::fprintf(stderr, "glitch_under_load: %s: %s\n", name, created.error().text.c_str());
    return 1;
  }
  std::shared_ptr<engine::AudioEngine> audio = std::move(created).value();
  if (auto selected = audio->select_output_device("pulse:" + setup.engine_sink); !selected) {
    std::fprintf(stderr, "glitch_under_load: %s: select %s: %s\n", name, setup.engine_sink.c_str(),
                 selected.error().text.c_str());
    return 1;
  }

  std::vector<engine::StemLoadConfig> stems(kSongStems);
  for (std::size_t stem = 0; stem < kSongStems; ++stem) {
    stems[stem].stem_id = "stem-" + std::to_string(stem);
    stems[stem].url = stem_url(stem);
    // The key comes from the same URL the stem config carries, so load_song finds these bytes.
    audio->push_stem_bytes(std::string(core::stem_cache_key(stems[stem].url)), stem_wav(stem));
  }
  if (auto loaded = audio->load_song(std::string(kSongId), 1, stems); !loaded) {
    std::fprintf(stderr, "glitch_under_load: %s: load: %s\n", name, loaded.error().text.c_str());
    return 1;
  }

  // Started after loading, so the load runs unslowed and only playback competes with the spinning.
  const BusyThreads busy;
  auto started = WitnessPlayer::start(setup.witness_sink, mix_period());
  if (!started) {
    std::fprintf(stderr, "glitch_under_load: %s: %s\n", name, started.error().text.c_str());
    return 1;
  }
  std::unique_ptr<WitnessPlayer> witness = std::move(started).value();
  // The witness is given half a second of playing before the engine starts.
  std::this_thread::sleep_for(500ms);
  const core::MixerCommand loop = core::MixerCommand::ScheduleJump{kLoopEndFrame, kLoopStartFrame};
  // The count is taken before play, so the first performed jump is seen as a change.
  std::uint64_t jumps = audio->status().jumps();
  audio->play(0.0, 0.0, 0.0);  // disarms a jump posted before it
  audio->send_command(loop);

  // For example, 60 seconds gives an end 63 s from now.
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                          std::chrono::duration<double>(setup.seconds) + kMarginTime);
  std::optional<std::string> policy;
  const auto profile_start = std::chrono::steady_clock::now();
  const std::optional<ThreadCounters> engine_before = read_thread_counters(kEngineThread);
  const std::optional<ThreadCounters> witness_before = read_thread_counters(kWitnessThread);
  const std::optional<std::string> server_thread = find_server_thread();
  const std::optional<ThreadCounters> server_before =
      server_thread ? read_task_counters(*server_thread) : std::nullopt;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(kJumpPollInterval);
    // Read once, at the first poll where the position has moved, when the render thread exists
    // with its scheduling set.
    if (!policy && audio->status().position() > 0) policy = thread_policy(kEngineThread);
    // The song loops for as long as the pass runs: each jump performed arms
    // the next.
    if (const std::uint64_t now = audio->status().jumps(); now != jumps) {
      jumps = now;
      audio->send_command(loop);
    }
  }
  const std::optional<ThreadCounters> engine_after = read_thread_counters(kEngineThread);
  const std::optional<ThreadCounters> witness_after = read_thread_counters(kWitnessThread);
  const std::optional<ThreadCounters> server_after =
      server_thread ? read_task_counters(*server_thread) : std::nullopt;
  // Elapsed seconds between the two counter reads, used to turn counts into rates.
  const double profiled = std::chrono::duration<double>(std::chrono::steady_clock::now() - profile_start).count();
  std::printf("glitch_under_load: %s: %zu busy threads; the engine's render thread ran at %s\n", name, busy.count(),
              policy.value_or("unknown").c_str());
  // Printed only when all four counter reads succeeded.
  if (engine_before && engine_after && witness_before && witness_after) {
    std::printf("glitch_under_load: %s: %s; %s\n", name,
                describe_thread_profile(kEngineThread, *engine_before, *engine_after, profiled).c_str(),
                describe_thread_profile(kWitnessThread, *witness_before, *witness_after, profiled).c_str());
  }
  if (server_before && server_after) {
    // Waiting nanoseconds per elapsed second, in ms: 1.5e9 ns over 63 s gives about 24 ms per
    // second.
    std::printf("glitch_under_load: %s: %s, %.0f ms waiting per second\n", name,
                describe_thread_profile("the sound server's main thread", *server_before, *server_after, profiled)
                    .c_str(),
                static_cast<double>(server_after->waiting_ns - server_before->waiting_ns) / 1e6 / profiled);
  }
  // Flushed before exit so the child's lines reach the shared stdout in order.
  std::fflush(stdout);
  // An unread policy also fails here, since an empty optional never equals "SCHED_OTHER".
  if (setup.refused && policy != "SCHED_OTHER") {
    std::fprintf(stderr, "glitch_under_load: %s: real-time scheduling was not refused\n", name);
    return 1;
  }
  // Pausing first and dropping the witness before the engine's shutdown, which is given 5 s.
  audio->pause();
  witness.reset();
  shut_down(std::move(audio), 5s);
  return 0;
}

}  // namespace mirelon::bench
