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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/song/bench_song.h"
#include "core/cache/stem_cache.h"
#include "core/prepare/prepare_stems.h"
#include "core/prepare/processor_count.h"

namespace mirelon::bench {
namespace {

constexpr std::size_t kStems = kSongStems;

// --- the measured child ---------------------------------------------------

int prepare_song(const std::filesystem::path& folder) {
  auto cache = core::StemCache::create(folder);
  std::vector<core::StemJob> jobs;
  for (std::size_t stem = 0; stem < kStems; ++stem) {
    jobs.push_back({stem_id(stem), stem_url(stem), stem, nullptr});
  }
  core::CancelToken cancel;
  const auto start = SteadyClock::now();
  auto prepared = core::prepare_stems(jobs, kOutputRateHz, cancel, {}, cache.get());
  const double seconds = seconds_since(start);
  if (!prepared) {
    std::fprintf(stderr, "prepare_song: %s\n", prepared.error().text.c_str());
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
  if (!ensure_song_encoded(folder, "--encode", "prepare_song")) return 1;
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
  // The measured child: prepares the song in a process of its own.
  if (argc == 3 && std::string_view(argv[1]) == "--prepare") return prepare_song(argv[2]);
  auto options = song_bench_options(argc, argv, "prepare_song");
  if (const int* done = std::get_if<int>(&options)) return *done;
  const SongBenchOptions& chosen = std::get<SongBenchOptions>(options);
  return run_benchmark(chosen.folder, chosen.runs);
}
