/*
 * Builds and measures the benchmark song: a child process of this executable encodes every stem
 * into a stem cache and stamps the folder, later runs skip encoding while the stamp matches, and
 * the anchor decodes the cache files through ffmpeg. Encoding and the anchor spread their work
 * over threads that claim indices from a shared atomic counter, and run_child spawns each process
 * without a shell, reporting its exit, wall time and peak memory.
 */
#include "bench/song/bench_song.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "bench/song/bench_music.h"
#include "core/cache/stem_cache.h"
#include "tests/support/audio/ffmpeg_encoder.h"

extern char** environ;

namespace mirelon::bench {
namespace {

// Names the stems and the encoding; a folder stamped otherwise is encoded anew.
constexpr const char* kStamp = "prepare_song v1: 32 stems, 240 s, 44100 Hz, AAC-LC 192 kbit/s";

bool stamped(const std::filesystem::path& folder) {
  std::ifstream file(folder / "stamp");
  std::string text;
  std::getline(file, text);
  // A missing or unreadable stamp file yields no line and never matches, so the folder is encoded
  // again.
  return text == kStamp;
}

}  // namespace

std::string stem_url(std::size_t stem) {
  // The number is zero-padded to two digits, so stem 7 gives stem-07, matching stem_id.
  return fmt::format("https://stems.mirelon.invalid/song/stem-{:02}.m4a?X-Signature=bench", stem);
}

std::string stem_id(std::size_t stem) { return fmt::format("stem-{:02}", stem); }

double seconds_since(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // Upper middle for an even count: four values give index 2.
  return values[values.size() / 2];
}

std::filesystem::path own_executable() { return std::filesystem::read_symlink("/proc/self/exe"); }

std::variant<SongBenchOptions, int> song_bench_options(int argc, char** argv, std::string_view program) {
  SongBenchOptions options{.folder = own_executable().parent_path() / "prepare_song_cache"};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The encoding child returns encode_song's exit code at once and ignores any arguments after
    // the folder.
    if (arg == "--encode" && i + 1 < argc) return encode_song(argv[i + 1], program);
    if (arg == "--cache-dir" && i + 1 < argc) {
      options.folder = argv[++i];
    } else if (arg == "--runs" && i + 1 < argc) {
      // Fewer than 3 is raised to 3, and so is a non-number, which atoi reads as 0.
      options.runs = std::max(3, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %.*s [--cache-dir DIR] [--runs N]\n", static_cast<int>(program.size()),
                   program.data());
      return 2;
    }
  }
  return options;
}

ChildRun run_child(const std::vector<std::string>& args, bool keep_output) {
  ChildRun run;
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  // Close-on-exec keeps both pipe ends out of the child; the dup2 below gives it a copy as
  // standard output, and that copy stays open across the exec.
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
  // Flushes the parent's buffered output so that it is written ahead of anything the child writes
  // to the streams it inherits.
  std::fflush(stdout);
  const auto start = SteadyClock::now();
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end so that the read below sees end of file once the child exits;
  // otherwise that loop would never end.
  if (keep_output) ::close(pipe_fds[1]);
  if (spawned != 0) {
    if (keep_output) ::close(pipe_fds[0]);
    return run;
  }
  // The pipe is drained before the wait, so a child that writes more than the pipe holds is not
  // left blocked.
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
  // ru_maxrss is in kilobytes on Linux.
  run.peak_rss_bytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
  // ok stays false unless the child exited normally with status 0; a signal or a failed wait
  // leaves it false.
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

int encode_song(const std::filesystem::path& folder, std::string_view program) {
  auto cache = core::StemCache::create(folder);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  const unsigned encoders = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned t = 0; t < encoders; ++t) {
    threads.emplace_back([&] {
      // Each thread claims the next stem index from the shared counter until all are taken or one
      // stem has failed; a failure stops new stems but not those already under way.
      for (std::size_t stem = next++; stem < kSongStems && !failed; stem = next++) {
        try {
          const auto bytes = test::audio::m4a(stem_music(stem, kStemRateHz, kStemSeconds), kStemBitRate);
          cache->put(stem_url(stem), bytes);
          if (!cache->has(stem_url(stem))) throw std::runtime_error("the stem cache did not keep the stem");
        } catch (const std::exception& error) {
          std::fprintf(stderr, "%.*s: stem %zu: %s\n", static_cast<int>(program.size()), program.data(), stem,
                       error.what());
          failed = true;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  if (failed) return 1;
  // The stamp is written only after every stem is cached, so an interrupted or failed run is
  // encoded again next time.
  std::ofstream(folder / "stamp") << kStamp;
  return 0;
}

bool ensure_song_encoded(const std::filesystem::path& folder, std::string_view encode_flag,
                         std::string_view program) {
  if (stamped(folder)) return true;
  std::printf("%.*s: encoding %zu stems into %s (once)\n", static_cast<int>(program.size()), program.data(),
              kSongStems, folder.c_str());
  const auto start = SteadyClock::now();
  const ChildRun encoded =
      run_child({own_executable().string(), std::string(encode_flag), folder.string()}, true);
  if (!encoded.ok) {
    std::fprintf(stderr, "%.*s: encoding the stems failed\n", static_cast<int>(program.size()), program.data());
    return false;
  }
  std::printf("%.*s: encoded in %.1f s\n", static_cast<int>(program.size()), program.data(), seconds_since(start));
  return true;
}

std::vector<std::filesystem::path> stem_files(const std::filesystem::path& folder) {
  auto cache = core::StemCache::create(folder);
  std::vector<std::filesystem::path> files;
  for (std::size_t stem = 0; stem < kSongStems; ++stem) files.push_back(*cache->path_for(stem_url(stem)));
  return files;
}

void warm_page_cache(const std::vector<std::filesystem::path>& files) {
  std::vector<char> buffer(1 << 20);
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    // Reads 1 MiB at a time and discards it; the short read at the end of the file ends the loop.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
    }
  }
}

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
  // Wall time runs from before the first worker starts until all workers are joined.
  return seconds_since(start);
}

}  // namespace mirelon::bench
