// prepare_song: a song of 32 stems of 4 minutes each (stereo AAC-LC, 44.1
// kHz, 192 kbit/s, in the stem cache) prepared at 48 kHz by prepare_stems
// with the default worker count W, in a fresh process whose time and peak
// memory are measured. Anchor, in the same run: the same cache files through
// the ffmpeg command line with soxr into /dev/null, W processes at a time.
// The stems are encoded once into the benchmark's cache folder by a child
// process (kept between runs), so no process measured has held them.
//
// Last line: "prepare_song: ratio <ours / anchor> peak_rss_ratio <peak RSS /
// (prepared bytes + compressed bytes)>", medians of several runs.
//
//   prepare_song [--cache-dir DIR] [--runs N]

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/core/prepare/bench_music.h"
#include "core/cache/stem_cache.h"
#include "core/prepare/prepare_stems.h"
#include "core/prepare/processor_count.h"
#include "tests/support/audio/ffmpeg_encoder.h"

extern char** environ;

namespace mirelon::bench {
namespace {

constexpr std::size_t kStems = 32;
constexpr std::uint64_t kStemSeconds = 240;
constexpr std::uint32_t kStemRateHz = 44100;
constexpr std::uint32_t kOutputRateHz = 48000;
constexpr std::int64_t kStemBitRate = 192000;
constexpr int kDefaultRuns = 5;
// Names the stems and the encoding; a folder stamped otherwise is encoded anew.
constexpr const char* kStamp = "prepare_song v1: 32 stems, 240 s, 44100 Hz, AAC-LC 192 kbit/s";

using SteadyClock = std::chrono::steady_clock;

std::string stem_url(std::size_t stem) {
  return fmt::format("https://stems.mirelon.invalid/song/stem-{:02}.m4a?X-Signature=bench", stem);
}

double seconds_since(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::filesystem::path own_executable() { return std::filesystem::read_symlink("/proc/self/exe"); }

// What one child process did: how it exited and its own resource usage.
struct ChildRun {
  bool ok = false;
  double seconds = 0;        // from its start to its end, as the parent saw it
  std::uint64_t peak_rss_bytes = 0;
  std::string output;        // its standard output
};

// Runs a program with no shell and waits for it. Its standard output is
// kept when `keep_output`; otherwise it goes to /dev/null with its errors.
ChildRun run_child(const std::vector<std::string>& args, bool keep_output) {
  ChildRun run;
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  if (keep_output && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (keep_output) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  std::fflush(stdout);
  const auto start = SteadyClock::now();
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (keep_output) ::close(pipe_fds[1]);
  if (spawned != 0) {
    if (keep_output) ::close(pipe_fds[0]);
    return run;
  }
  if (keep_output) {
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe_fds[0]);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(child, &status, 0, &usage) != child) return run;
  run.seconds = seconds_since(start);
  run.peak_rss_bytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// --- the encoding child -------------------------------------------------

int encode_song(const std::filesystem::path& folder) {
  auto cache = core::StemCache::create(folder);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  const unsigned encoders = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned t = 0; t < encoders; ++t) {
    threads.emplace_back([&] {
      for (std::size_t stem = next++; stem < kStems && !failed; stem = next++) {
        try {
          const auto bytes = test::audio::m4a(stem_music(stem, kStemRateHz, kStemSeconds), kStemBitRate);
          cache->put(stem_url(stem), bytes);
          if (!cache->has(stem_url(stem))) throw std::runtime_error("the stem cache did not keep the stem");
        } catch (const std::exception& error) {
          std::fprintf(stderr, "prepare_song: stem %zu: %s\n", stem, error.what());
          failed = true;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  if (failed) return 1;
  std::ofstream(folder / "stamp") << kStamp;
  return 0;
}

// --- the measured child ---------------------------------------------------

int prepare_song(const std::filesystem::path& folder) {
  auto cache = core::StemCache::create(folder);
  std::vector<core::StemJob> jobs;
  for (std::size_t stem = 0; stem < kStems; ++stem) {
    jobs.push_back({fmt::format("stem-{:02}", stem), stem_url(stem), stem, nullptr});
  }
  core::CancelToken cancel;
  const auto start = SteadyClock::now();
  auto prepared = core::prepare_stems(jobs, kOutputRateHz, cancel, {}, cache.get());
  const double seconds = seconds_since(start);
  if (!prepared) {
    std::fprintf(stderr, "prepare_song: %s\n",
                 prepared.error().is_cancelled() ? "cancelled" : prepared.error().failure.message.c_str());
    return 1;
  }
  std::uint64_t prepared_bytes = 0;
  std::uint64_t compressed_bytes = 0;
  for (const core::StemOutcome& outcome : *prepared) {
    if (outcome.pcm->sample_rate() != kOutputRateHz || outcome.pcm->frames() < kStemSeconds * kOutputRateHz) {
      std::fprintf(stderr, "prepare_song: stem %llu came out short\n", static_cast<unsigned long long>(outcome.index));
      return 1;
    }
    prepared_bytes += outcome.pcm->samples().size() * sizeof(float);
    compressed_bytes += outcome.source->size();
  }
  std::printf("%.6f %llu %llu\n", seconds, static_cast<unsigned long long>(prepared_bytes),
              static_cast<unsigned long long>(compressed_bytes));
  return 0;
}

// --- the parent -----------------------------------------------------------

bool stamped(const std::filesystem::path& folder) {
  std::ifstream file(folder / "stamp");
  std::string text;
  std::getline(file, text);
  return text == kStamp;
}

std::vector<std::filesystem::path> stem_files(const std::filesystem::path& folder) {
  auto cache = core::StemCache::create(folder);
  std::vector<std::filesystem::path> files;
  for (std::size_t stem = 0; stem < kStems; ++stem) files.push_back(*cache->path_for(stem_url(stem)));
  return files;
}

// Reads every file once, so neither side pays for cold pages alone.
void warm_page_cache(const std::vector<std::filesystem::path>& files) {
  std::vector<char> buffer(1 << 20);
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
    }
  }
}

// The anchor: each file through ffmpeg with soxr, W processes at a time.
std::optional<double> run_ffmpeg_song(const std::vector<std::filesystem::path>& files, std::size_t workers) {
  const auto start = SteadyClock::now();
  std::vector<std::thread> threads;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  for (std::size_t w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      for (std::size_t i = next++; i < files.size(); i = next++) {
        const ChildRun run = run_child({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i",
                                        files[i].string(), "-af",
                                        fmt::format("aresample={}:resampler=soxr", kOutputRateHz), "-f",
                                        "f32le", "-y", "/dev/null"},
                                       false);
        if (!run.ok) failed = true;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  if (failed) return std::nullopt;
  return seconds_since(start);
}

struct OurRun {
  double prepare_seconds = 0;
  double process_seconds = 0;
  std::uint64_t peak_rss_bytes = 0;
  std::uint64_t prepared_bytes = 0;
  std::uint64_t compressed_bytes = 0;
};

std::optional<OurRun> run_ours(const std::filesystem::path& folder) {
  const ChildRun run = run_child({own_executable().string(), "--prepare", folder.string()}, true);
  OurRun ours;
  unsigned long long prepared = 0;
  unsigned long long compressed = 0;
  if (!run.ok || std::sscanf(run.output.c_str(), "%lf %llu %llu", &ours.prepare_seconds, &prepared, &compressed) != 3) {
    return std::nullopt;
  }
  ours.process_seconds = run.seconds;
  ours.peak_rss_bytes = run.peak_rss_bytes;
  ours.prepared_bytes = prepared;
  ours.compressed_bytes = compressed;
  return ours;
}

int run_benchmark(const std::filesystem::path& folder, int runs) {
  const std::size_t workers = core::decode_worker_count();
  if (!stamped(folder)) {
    std::printf("prepare_song: encoding %zu stems into %s (once)\n", kStems, folder.c_str());
    const auto start = SteadyClock::now();
    const ChildRun encoded = run_child({own_executable().string(), "--encode", folder.string()}, true);
    if (!encoded.ok) {
      std::fprintf(stderr, "prepare_song: encoding the stems failed\n");
      return 1;
    }
    std::printf("prepare_song: encoded in %.1f s\n", seconds_since(start));
  }
  const auto files = stem_files(folder);
  warm_page_cache(files);
  std::printf("prepare_song: %zu stems of %llu s, stereo %u Hz AAC-LC %lld kbit/s, to %u Hz, W = %zu, %d runs\n",
              kStems, static_cast<unsigned long long>(kStemSeconds), kStemRateHz,
              static_cast<long long>(kStemBitRate / 1000), kOutputRateHz, workers, runs);

  std::vector<double> ours_seconds, process_seconds, anchor_seconds, rss_ratios;
  for (int run = 1; run <= runs; ++run) {
    const auto anchor = run_ffmpeg_song(files, workers);
    const auto ours = run_ours(folder);
    if (!anchor || !ours) {
      std::fprintf(stderr, "prepare_song: %s failed\n", anchor ? "our preparation" : "the ffmpeg command line");
      return 1;
    }
    const double held = static_cast<double>(ours->prepared_bytes + ours->compressed_bytes);
    const double rss_ratio = static_cast<double>(ours->peak_rss_bytes) / held;
    std::printf("prepare_song: run %d: ours %.3f s (process %.3f s), ffmpeg %.3f s; peak RSS %.1f MB for %.1f MB "
                "prepared + %.1f MB compressed (%.3f)\n",
                run, ours->prepare_seconds, ours->process_seconds, *anchor,
                static_cast<double>(ours->peak_rss_bytes) / 1e6, static_cast<double>(ours->prepared_bytes) / 1e6,
                static_cast<double>(ours->compressed_bytes) / 1e6, rss_ratio);
    ours_seconds.push_back(ours->prepare_seconds);
    process_seconds.push_back(ours->process_seconds);
    anchor_seconds.push_back(*anchor);
    rss_ratios.push_back(rss_ratio);
  }
  const double ours = median(ours_seconds);
  const double anchor = median(anchor_seconds);
  std::printf("prepare_song: medians: ours %.3f s (whole process %.3f s, ratio %.3f), ffmpeg %.3f s\n", ours,
              median(process_seconds), median(process_seconds) / anchor, anchor);
  std::printf("prepare_song: ratio %.3f peak_rss_ratio %.3f\n", ours / anchor, median(rss_ratios));
  return 0;
}

}  // namespace
}  // namespace mirelon::bench

int main(int argc, char** argv) {
  using namespace mirelon::bench;
  std::filesystem::path folder = own_executable().parent_path() / "prepare_song_cache";
  int runs = kDefaultRuns;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--encode" && i + 1 < argc) return encode_song(argv[i + 1]);
    if (arg == "--prepare" && i + 1 < argc) return prepare_song(argv[i + 1]);
    if (arg == "--cache-dir" && i + 1 < argc) {
      folder = argv[++i];
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(3, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: prepare_song [--cache-dir DIR] [--runs N]\n");
      return 2;
    }
  }
  return run_benchmark(folder, runs);
}
