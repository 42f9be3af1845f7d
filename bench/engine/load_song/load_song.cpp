// load_song: the 32-stem song of prepare_song (four-minute stereo AAC-LC
// stems in the stem cache) loaded through AudioEngine::load_song on the null
// output host at 48 kHz: cold, several times, the song evicted and its
// prepared audio freed between runs; then once more from its kept slot.
// Anchor, in the same run: the same cache files through the ffmpeg command
// line with soxr into /dev/null, W processes at a time (W the engine's
// preparation workers). The stems are encoded once into the benchmark's
// cache folder by a child process (kept between runs, shared with
// prepare_song).
//
// Last line: "load_song: ratio <cold load / anchor> reuse_ms <second load in
// ms> prepared_mb <MB of prepared audio>", medians of the cold runs.
//
//   load_song [--cache-dir DIR] [--runs N]

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/engine/support/engine_bench.h"
#include "bench/song/bench_song.h"
#include "core/prepare/processor_count.h"
#include "engine/audio_engine/audio_engine.h"
#include "engine/songs/song_slots.h"
#include "engine/songs/stem_preparer.h"

namespace mirelon::bench {
namespace {

constexpr std::string_view kSongId = "load_song";
// How long an evicted song's audio may take to leave the process: the
// mixer retires it and the housekeeping thread frees it within a pass.
constexpr std::chrono::seconds kFreeWait{10};

// The audio core's preparation, counted, so that the second load can be
// shown to come from the kept slot.
class CountingPreparer final : public engine::StemPreparer {
 public:
  core::PrepareStemsResult prepare_stems(std::span<const core::StemJob> jobs, std::uint32_t output_rate,
                                         const core::CancelToken& cancel, const core::PrepareProgress& progress,
                                         const core::StemCache* cache) override {
    ++preparations;
    return inner_->prepare_stems(jobs, output_rate, cancel, progress, cache);
  }
  core::Result<core::Ref<core::PcmSource>> prepare_stem(std::span<const std::uint8_t> bytes,
                                                        std::uint32_t output_rate) override {
    ++preparations;
    return inner_->prepare_stem(bytes, output_rate);
  }

  std::atomic<int> preparations{0};

 private:
  const std::shared_ptr<engine::StemPreparer> inner_ = engine::audio_core_preparer();
};

// The loads' progress events, kept to tell where the second load came from.
class ProgressEvents final : public NoEvents {
 public:
  void load_progress(const engine::LoadProgressEvent& event) override {
    std::lock_guard lock(mutex_);
    progress_.push_back(event);
  }

  std::vector<engine::LoadProgressEvent> progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<engine::LoadProgressEvent> progress_;
};

std::vector<engine::StemLoadConfig> song_request() {
  std::vector<engine::StemLoadConfig> stems(kSongStems);
  for (std::size_t stem = 0; stem < kSongStems; ++stem) {
    stems[stem].stem_id = stem_id(stem);
    stems[stem].url = stem_url(stem);
  }
  return stems;
}

std::uint64_t prepared_bytes(engine::AudioEngine& engine) {
  std::uint64_t bytes = 0;
  engine::EngineLock state = engine.lock_state();
  if (const engine::SongSlot* slot = engine::find_song_slot(state->slots, kSongId)) {
    for (const engine::StemRecord& stem : slot->stems) bytes += stem.pcm->samples().size() * sizeof(float);
  }
  return bytes;
}

bool wait_until_freed(std::uint64_t baseline, std::uint64_t prepared) {
  const auto limit = SteadyClock::now() + kFreeWait;
  while (resident_bytes() > baseline + prepared / 10) {
    if (SteadyClock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

struct Load {
  double seconds = 0;
  core::Result<engine::LoadSongResult> answer;
};

Load timed_load(engine::AudioEngine& engine, std::uint64_t generation,
                const std::vector<engine::StemLoadConfig>& stems) {
  const auto start = SteadyClock::now();
  auto answer = engine.load_song(std::string(kSongId), generation, stems);
  return Load{seconds_since(start), std::move(answer)};
}

int run_benchmark(const std::filesystem::path& folder, int runs) {
  if (!ensure_song_encoded(folder, "--encode", "load_song")) return 1;
  const auto files = stem_files(folder);
  warm_page_cache(files);
  // "stem-cache" in the engine's data folder is the benchmark song's cache
  // folder.
  const auto data_folder = make_data_folder(own_executable().parent_path() / "load_song_data", folder, "load_song");
  if (!data_folder) return 1;

  const auto events = std::make_shared<ProgressEvents>();
  const auto preparer = std::make_shared<CountingPreparer>();
  std::shared_ptr<engine::AudioEngine> audio = engine_on_null_host(events, *data_folder, preparer, "load_song");
  if (!audio) return 1;
  const std::vector<engine::StemLoadConfig> stems = song_request();
  const std::size_t workers = core::decode_worker_count();
  std::printf("load_song: %zu stems of %llu s, stereo %u Hz AAC-LC %lld kbit/s, to %u Hz on the null host, "
              "W = %zu, %d runs\n",
              kSongStems, static_cast<unsigned long long>(kStemSeconds), kStemRateHz,
              static_cast<long long>(kStemBitRate / 1000), kOutputRateHz, workers, runs);

  const std::uint64_t baseline = resident_bytes();
  std::vector<double> cold_seconds, anchor_seconds;
  std::optional<double> duration_sec;
  std::uint64_t prepared = 0;
  for (int run = 1; run <= runs; ++run) {
    const auto anchor = run_ffmpeg_song(files, workers);
    const Load cold = timed_load(*audio, static_cast<std::uint64_t>(run), stems);
    if (!anchor || !cold.answer) {
      std::fprintf(stderr, "load_song: %s failed%s%s\n", anchor ? "the load" : "the ffmpeg command line",
                   cold.answer ? "" : ": ", cold.answer ? "" : cold.answer.error().text.c_str());
      return 1;
    }
    if (cold.answer->duration_sec < static_cast<double>(kStemSeconds) ||
        (duration_sec && cold.answer->duration_sec != *duration_sec)) {
      std::fprintf(stderr, "load_song: run %d answered durationSec %.6f\n", run, cold.answer->duration_sec);
      return 1;
    }
    duration_sec = cold.answer->duration_sec;
    prepared = prepared_bytes(*audio);
    std::printf("load_song: run %d: cold load %.3f s, ffmpeg %.3f s; %.1f MB prepared\n", run, cold.seconds,
                *anchor, static_cast<double>(prepared) / 1e6);
    cold_seconds.push_back(cold.seconds);
    anchor_seconds.push_back(*anchor);
    if (run == runs) break;  // the last one stays in its slot for the reuse
    audio->evict_song(kSongId);
    if (!wait_until_freed(baseline, prepared)) {
      std::fprintf(stderr, "load_song: the evicted song's audio was not freed\n");
      return 1;
    }
  }

  const int preparations = preparer->preparations;
  const std::size_t progress_events = events->progress().size();
  const Load reuse = timed_load(*audio, static_cast<std::uint64_t>(runs) + 1, stems);
  const auto progress = events->progress();
  const bool from_slot = preparer->preparations == preparations && progress.size() == progress_events + 1 &&
                         progress.back().loaded == kSongStems && progress.back().total == kSongStems;
  if (!reuse.answer || reuse.answer->duration_sec != *duration_sec || !from_slot) {
    std::fprintf(stderr, "load_song: the second load %s\n",
                 !reuse.answer ? reuse.answer.error().text.c_str()
                               : (from_slot ? "answered another durationSec" : "did not come from the kept slot"));
    return 1;
  }

  const double cold = median(cold_seconds);
  const double anchor = median(anchor_seconds);
  const double reuse_ms = reuse.seconds * 1000.0;
  std::printf("load_song: medians: cold load %.3f s, ffmpeg %.3f s; from the kept slot %.3f ms (%.5f of the cold "
              "load)\n",
              cold, anchor, reuse_ms, reuse.seconds / cold);

  audio->dispose_all();
  // The engine's threads end within a housekeeping period.
  shut_down(std::move(audio), kFreeWait);

  std::printf("load_song: ratio %.3f reuse_ms %.3f prepared_mb %.1f\n", cold / anchor, reuse_ms,
              static_cast<double>(prepared) / 1e6);
  return 0;
}

}  // namespace
}  // namespace mirelon::bench

int main(int argc, char** argv) {
  using namespace mirelon::bench;
  auto options = song_bench_options(argc, argv, "load_song");
  if (const int* done = std::get_if<int>(&options)) return *done;
  const SongBenchOptions& chosen = std::get<SongBenchOptions>(options);
  return run_benchmark(chosen.folder, chosen.runs);
}
