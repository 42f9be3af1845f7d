// AudioEngine::swap_variant: single stems of the playing song replaced by
// another variant's, fetched and prepared on workers of the swap's own,
// while the song keeps playing.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/diagnostics.h"
#include "core/cache/stem_cache.h"
#include "core/fetch/http_client.h"
#include "core/fetch/http_get_with_resume.h"
#include "core/prepare/processor_count.h"
#include "engine/audio_engine/audio_engine.h"
#include "engine/songs/song_slots.h"
#include "engine/state/pushed_stems.h"

namespace mirelon::engine {
namespace {

// One stem to replace: its voice in the slot and the variant's URL.
struct VariantJob {
  std::string stem_id;
  std::string url;
  std::uint64_t index = 0;
  core::SharedBytes pushed;  // null when the page pushed nothing for it
};

// One replaced stem, prepared at the swap's rate.
struct VariantResult {
  std::string url;
  core::SharedBytes bytes;
  std::uint64_t index = 0;
  core::Ref<core::PcmSource> pcm;
};

// What the workers of one swap share; it outlives every worker.
struct VariantSwap {
  std::vector<VariantJob> jobs;
  std::uint32_t rate = 0;
  std::atomic<std::size_t> next_job{0};
  // Nothing raises it: a swap's downloads run until they succeed or fail.
  core::CancelToken cancel;
  std::mutex results_mutex;
  std::vector<VariantResult> results;  // in completion order
};

// The job's failure, reported with its stem.
core::Error for_stem(core::Error error, const VariantJob& job) {
  error.stem_id = job.stem_id;
  return error;
}

core::SharedBytes share(std::vector<std::uint8_t> bytes) {
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

// The job's compressed file: pushed bytes (kept in the cache too), the
// cache, or a download (then cached); null after a reported failure.
core::SharedBytes find_variant_bytes(AudioEngine& engine, const VariantJob& job, core::HttpClient& client,
                                     const core::CancelToken& cancel) {
  const std::string_view key = core::stem_cache_key(job.url);
  const core::Ref<core::StemCache>& cache = engine.stem_cache();
  if (job.pushed) {
    if (cache) cache->put(key, *job.pushed);
    return job.pushed;
  }
  if (cache) {
    if (auto cached = cache->read(key)) return share(std::move(*cached));
  }
  auto downloaded = core::http_get_with_resume(client, job.url, cancel);
  if (!downloaded) {
    engine.emit_engine_error(for_stem(std::move(downloaded).error(), job));
    return nullptr;
  }
  core::SharedBytes bytes = share(std::move(downloaded).value());
  if (cache) cache->put(key, *bytes);
  return bytes;
}

void swap_one(AudioEngine& engine, VariantSwap& swap, const VariantJob& job, core::HttpClient& client) {
  core::SharedBytes bytes = find_variant_bytes(engine, job, client, swap.cancel);
  if (!bytes) return;
  auto prepared = engine.preparer().prepare_stem(*bytes, swap.rate);
  if (!prepared) {
    engine.emit_engine_error(for_stem(std::move(prepared).error(), job));
    return;
  }
  VariantResult result{job.url, std::move(bytes), job.index, std::move(prepared).value()};
  std::lock_guard lock(swap.results_mutex);
  swap.results.push_back(std::move(result));
}

void fetch_and_prepare_jobs(AudioEngine& engine, VariantSwap& swap) {
  // Each answer and each read of a body is bounded, never a whole download:
  // a slow but steady variant still arrives.
  auto client = core::build_http_client({.timeout = core::kHttpTimeout, .clock = &engine.clock()});
  if (!client) {
    engine.emit_engine_error(client.error());
    return;
  }
  for (;;) {
    const std::size_t i = swap.next_job.fetch_add(1);
    if (i >= swap.jobs.size()) return;
    const VariantJob& job = swap.jobs[i];
    try {
      swap_one(engine, swap, job, *client);
    } catch (const std::bad_alloc&) {
      // Memory ran out around the stem: it keeps its current audio.
      engine.emit_engine_error(
          core::Error{"out of memory while decoding the stem", core::ErrorCode::OutOfMemory, job.stem_id});
    }
  }
}

// A thread's entry: nothing may escape it.
void variant_fetch_worker(AudioEngine& engine, VariantSwap& swap) noexcept {
  try {
    fetch_and_prepare_jobs(engine, swap);
  } catch (const std::exception& error) {
    try {
      core::diagnostic(fmt::format("[native-audio] variant worker stopped: {}", error.what()));
    } catch (...) {
    }
  }
}

void run_variant_workers(AudioEngine& engine, VariantSwap& swap) {
  const std::size_t count = std::min<std::size_t>(core::decode_worker_count(), swap.jobs.size());
  std::vector<std::jthread> workers;
  workers.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    try {
      workers.emplace_back([&engine, &swap] { variant_fetch_worker(engine, swap); });
    } catch (const std::system_error& error) {
      core::diagnostic(fmt::format("[native-audio] could not start a variant worker: {}", error.what()));
      break;
    }
  }
  if (workers.empty()) variant_fetch_worker(engine, swap);
}  // joins every worker

}  // namespace

void AudioEngine::swap_variant(std::span<const VariantStem> stems) {
  VariantSwap swap;
  std::string song_id;
  std::uint64_t stream_generation = 0;
  std::uint64_t slot_serial = 0;
  {
    EngineLock state = lock_state();
    if (!state->active_song) {
      state.unlock();
      core::diagnostic("[native-audio] swap_variant with no active song");
      return;
    }
    song_id = *state->active_song;
    swap.rate = state->current_device ? state->current_device->sample_rate : 0;
    stream_generation = state->stream_generation;
    const SongSlot* slot = find_song_slot(state->slots, song_id);
    if (slot == nullptr) return;
    slot_serial = slot->serial;
    for (const VariantStem& stem : stems) {
      const std::optional<std::uint64_t> index =
          stem.stem_id == kClickChannelId || stem.stem_id == kCuesChannelId ? std::nullopt
                                                                              : voice_index(*slot, stem.stem_id);
      if (!index || slot->stems[*index].current_url == stem.url) continue;
      swap.jobs.push_back(VariantJob{.stem_id = stem.stem_id, .url = stem.url, .index = *index, .pushed = nullptr});
    }
    for (VariantJob& job : swap.jobs) job.pushed = take_pushed_stem_bytes(*state, core::stem_cache_key(job.url));
  }
  if (swap.rate == 0 || swap.jobs.empty()) return;

  run_variant_workers(*this, swap);
  if (swap.results.empty()) return;

  std::vector<std::pair<std::uint64_t, core::Ref<core::PcmSource>>> swapped;
  {
    EngineLock state = lock_state();
    SongSlot* slot = find_song_slot(state->slots, song_id);
    // The results belong to the slot their jobs came from, at the rate of
    // the stream they were prepared for. A slot that was replaced meanwhile
    // (another song, a fresh load of this one) is not touched, even when it
    // has stems of the same ids.
    if (state->active_song != song_id || state->stream_generation != stream_generation || slot == nullptr ||
        slot->serial != slot_serial || slot->sample_rate != swap.rate) {
      return;
    }
    for (VariantResult& result : swap.results) {
      if (result.index >= slot->stems.size()) continue;
      StemRecord& stem = slot->stems[result.index];
      stem.current_url = std::move(result.url);
      // The stem's previous audio goes after the lock.
      state.release_after_unlock(
          std::exchange(stem.source, core::StemSource::from_shared_bytes(std::move(result.bytes))));
      state.release_after_unlock(std::exchange(stem.pcm, result.pcm));
      swapped.emplace_back(result.index, std::move(result.pcm));
    }
    slot->duration_sec = slot_duration_sec(*slot);
  }
  for (auto& [voice, pcm] : swapped) (void)send_command(core::MixerCommand::swap_stem_source(voice, std::move(pcm)));
}

}  // namespace mirelon::engine
