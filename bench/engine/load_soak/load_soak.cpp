// load_soak: the memory a long show leaves behind. Three songs of different
// sizes (stereo AAC-LC stems at 44.1 kHz in the stem cache, 46 MB to 138 MB
// of prepared audio) loaded through AudioEngine::load_song on the null
// output host at 48 kHz, one after the other, 300 times: smallest, middle,
// largest, again and again. The engine keeps two songs, so every load
// prepares its song anew and frees the oldest, and from the first load of
// the largest on the process holds at most what it held then (the largest
// and the middle). Reference, in the same run: the resident memory after
// that first load of the largest. What the process keeps beyond it after
// the soak is what the allocator kept of memory the loads freed. The stems
// are encoded once into the benchmark's cache folder by a child process
// (kept between runs).
//
// Last line: "load_soak: soak_rss_mb <RSS after the soak> first_rss_mb <RSS
// after the first load of the largest> ratio <their ratio> load_ms <median
// load>"; target: ratio at most 1.2.
//
//   load_soak [--cache-dir DIR] [--loads N]

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/engine/support/engine_bench.h"
#include "bench/song/bench_music.h"
#include "bench/song/bench_song.h"
#include "core/cache/stem_cache.h"
#include "engine/audio_engine/audio_engine.h"
#include "tests/support/audio/ffmpeg_encoder.h"

namespace mirelon::bench {
namespace {

struct SoakSong {
  const char* id;
  std::size_t stems;
  std::uint64_t seconds;
};

// In the order they are loaded. Each prepared stem stays below 32 MiB, the
// largest block glibc's allocator would hand to the system on its own.
constexpr SoakSong kSongs[] = {{"smallest", 3, 40}, {"middle", 4, 50}, {"largest", 6, 60}};
constexpr std::size_t kLargest = 2;
constexpr int kDefaultLoads = 300;

// Names the songs and their encoding; a folder stamped otherwise is encoded anew.
constexpr const char* kStamp = "load_soak v1: 3/40 s, 4/50 s, 6/60 s, 44100 Hz, AAC-LC 192 kbit/s";

// Freed songs leave through the mixer's retire queue and the housekeeping
// thread's next pass (every 100 ms): measured after a few passes.
constexpr std::chrono::milliseconds kSettle{500};

std::string soak_url(std::size_t song, std::size_t stem) {
  return fmt::format("https://stems.mirelon.invalid/soak/{}/stem-{:02}.m4a?X-Signature=bench", kSongs[song].id,
                     stem);
}

std::vector<engine::StemLoadConfig> song_request(std::size_t song) {
  std::vector<engine::StemLoadConfig> stems(kSongs[song].stems);
  for (std::size_t stem = 0; stem < stems.size(); ++stem) {
    stems[stem].stem_id = fmt::format("stem-{:02}", stem);
    stems[stem].url = soak_url(song, stem);
  }
  return stems;
}

bool stamped(const std::filesystem::path& folder) {
  std::ifstream file(folder / "stamp");
  std::string text;
  std::getline(file, text);
  return text == kStamp;
}

// The child's work: every stem of every song into the stem cache.
int encode_songs(const std::filesystem::path& folder) {
  auto cache = core::StemCache::create(folder);
  struct Stem {
    std::size_t song, stem;
  };
  std::vector<Stem> stems;
  for (std::size_t song = 0; song < std::size(kSongs); ++song) {
    for (std::size_t stem = 0; stem < kSongs[song].stems; ++stem) stems.push_back({song, stem});
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) {
    threads.emplace_back([&] {
      for (std::size_t i = next++; i < stems.size() && !failed; i = next++) {
        const auto [song, stem] = stems[i];
        try {
          const auto bytes =
              test::audio::m4a(stem_music(10 * song + stem, kStemRateHz, kSongs[song].seconds), kStemBitRate);
          cache->put(soak_url(song, stem), bytes);
          if (!cache->has(soak_url(song, stem))) throw std::runtime_error("the stem cache did not keep the stem");
        } catch (const std::exception& error) {
          std::fprintf(stderr, "load_soak: %s stem %zu: %s\n", kSongs[song].id, stem, error.what());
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

bool ensure_songs_encoded(const std::filesystem::path& folder) {
  if (stamped(folder)) return true;
  std::printf("load_soak: encoding the songs into %s (once)\n", folder.c_str());
  const ChildRun encoded = run_child({own_executable().string(), "--encode", folder.string()}, true);
  if (!encoded.ok) std::fprintf(stderr, "load_soak: encoding the stems failed\n");
  return encoded.ok;
}

double settled_rss_mb() {
  std::this_thread::sleep_for(kSettle);
  return static_cast<double>(resident_bytes()) / 1e6;
}

int run_benchmark(const std::filesystem::path& folder, int loads) {
  if (!ensure_songs_encoded(folder)) return 1;
  // "stem-cache" in the engine's data folder is the songs' cache folder.
  const auto data_folder = make_data_folder(own_executable().parent_path() / "load_soak_data", folder, "load_soak");
  if (!data_folder) return 1;
  std::shared_ptr<engine::AudioEngine> audio =
      engine_on_null_host(std::make_shared<NoEvents>(), *data_folder, nullptr, "load_soak");
  if (!audio) return 1;
  std::vector<std::vector<engine::StemLoadConfig>> requests;
  for (std::size_t song = 0; song < std::size(kSongs); ++song) requests.push_back(song_request(song));
  std::printf("load_soak: %d loads of three songs (%zu, %zu and %zu stems of %llu, %llu and %llu s), to %u Hz on "
              "the null host; start %.1f MB\n",
              loads, kSongs[0].stems, kSongs[1].stems, kSongs[2].stems,
              static_cast<unsigned long long>(kSongs[0].seconds), static_cast<unsigned long long>(kSongs[1].seconds),
              static_cast<unsigned long long>(kSongs[2].seconds), kOutputRateHz,
              static_cast<double>(resident_bytes()) / 1e6);

  double first_rss_mb = 0;
  std::vector<double> load_seconds;
  for (int load = 0; load < loads; ++load) {
    const std::size_t song = static_cast<std::size_t>(load) % std::size(kSongs);
    const auto start = SteadyClock::now();
    auto answer = audio->load_song(kSongs[song].id, static_cast<std::uint64_t>(load + 1), requests[song]);
    load_seconds.push_back(seconds_since(start));
    if (!answer) {
      std::fprintf(stderr, "load_soak: load %d (%s): %s\n", load + 1, kSongs[song].id, answer.error().text.c_str());
      return 1;
    }
    if (load == static_cast<int>(kLargest)) {
      first_rss_mb = settled_rss_mb();
      std::printf("load_soak: after the first load of the largest: %.1f MB\n", first_rss_mb);
    } else if ((load + 1) % 30 == 0) {
      std::printf("load_soak: after %d loads: %.1f MB\n", load + 1, static_cast<double>(resident_bytes()) / 1e6);
    }
  }
  const double soak_rss_mb = settled_rss_mb();

  audio->dispose_all();
  shut_down(std::move(audio), std::chrono::seconds(10));

  std::printf("load_soak: soak_rss_mb %.1f first_rss_mb %.1f ratio %.3f load_ms %.1f\n", soak_rss_mb, first_rss_mb,
              soak_rss_mb / first_rss_mb, median(load_seconds) * 1000.0);
  return 0;
}

}  // namespace
}  // namespace mirelon::bench

int main(int argc, char** argv) {
  using namespace mirelon::bench;
  std::filesystem::path folder = own_executable().parent_path() / "load_soak_cache";
  int loads = kDefaultLoads;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--encode" && i + 1 < argc) return encode_songs(argv[i + 1]);
    if (arg == "--cache-dir" && i + 1 < argc) {
      folder = argv[++i];
    } else if (arg == "--loads" && i + 1 < argc) {
      loads = std::max(static_cast<int>(kLargest) + 1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: load_soak [--cache-dir DIR] [--loads N]\n");
      return 2;
    }
  }
  return run_benchmark(folder, loads);
}
