#include "core/prepare/prepare_stems.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/base/diagnostics.h"
#include "core/decode/sample_sink.h"
#include "core/prepare/prepare_stem.h"
#include "core/prepare/processor_count.h"
#include "core/prepare/stem_source_step.h"

namespace mirelon::core {
namespace {

using JobResult = Result<StemOutcome>;

// What one call's workers share; it outlives every worker.
struct Pool {
  Pool(std::span<const StemJob> jobs_, std::uint32_t output_rate_, const CancelToken& cancel_,
       const PrepareProgress& progress_, const StemCache* cache_, DecodeGate& gate_,
       const HttpClientOptions& http_, const Ref<PcmStore>& store_)
      : jobs(jobs_),
        output_rate(output_rate_),
        cancel(cancel_),
        progress(progress_),
        cache(cache_),
        gate(gate_),
        http(http_),
        store(store_),
        slots(jobs_.size()) {}

  const std::span<const StemJob> jobs;
  const std::uint32_t output_rate;
  const CancelToken& cancel;
  const PrepareProgress& progress;
  const StemCache* const cache;
  DecodeGate& gate;
  const HttpClientOptions& http;
  const Ref<PcmStore>& store;  // null: every stem in memory

  std::atomic<std::uint64_t> next_job{0};
  std::atomic<std::uint64_t> done{0};
  // Raised before first_failure is written, so that no worker claims
  // another job once anything went wrong.
  std::atomic<bool> failed{false};

  std::mutex slots_mutex;
  std::vector<std::optional<StemOutcome>> slots;

  std::mutex failure_mutex;
  std::optional<Error> first_failure;
};

JobResult prepare_job(Pool& pool, const StemJob& job, WorkerHttpClient& client) {
  const std::string_view key = stem_cache_key(job.url);
  auto found = find_stem_source(job, key, pool.cache, client, pool.cancel, pool.store.get());
  if (!found) return fail(std::move(found).error());
  if (pool.cancel.cancelled()) return fail(cancelled_error());

  auto prepared =
      prepare_stem_inner(key, found->source->bytes(), pool.output_rate, pool.store, pool.cancel, pool.gate);
  if (prepared) return StemOutcome{std::move(found->source), std::move(prepared).value(), job.index};

  Error error = std::move(prepared).error();
  if (pool.cache != nullptr && evicts_cache_entry(found->origin, error)) {
    const std::string keys[] = {std::string(key)};
    pool.cache->evict(keys);
  }
  if (error.code != ErrorCode::Cancelled) error.stem_id = job.stem_id;
  return fail(std::move(error));
}

// A job that could not complete: only unexpected exceptions reach here
// (memory for the records themselves, say).
JobResult guarded_prepare_job(Pool& pool, const StemJob& job, WorkerHttpClient& client) {
  try {
    return prepare_job(pool, job, client);
  } catch (const std::bad_alloc&) {
    return fail(Error{kStemOutOfMemoryText, ErrorCode::OutOfMemory, job.stem_id});
  } catch (const std::exception& error) {
    return fail(Error{error.what(), ErrorCode::DecodeFailed, job.stem_id});
  }
}

void record_failure(Pool& pool, Error failure) {
  pool.failed = true;
  std::lock_guard lock(pool.failure_mutex);
  if (!pool.first_failure) pool.first_failure = std::move(failure);
}

void decode_worker(Pool& pool) {
  WorkerHttpClient client(pool.http);
  for (;;) {
    if (pool.cancel.cancelled() || pool.failed) return;
    const std::uint64_t i = pool.next_job.fetch_add(1);
    if (i >= pool.jobs.size()) return;

    JobResult result = guarded_prepare_job(pool, pool.jobs[i], client);
    if (!result) {
      record_failure(pool, std::move(result).error());
      return;
    }
    {
      std::lock_guard lock(pool.slots_mutex);
      pool.slots[i] = std::move(result).value();
    }
    const std::uint64_t prepared = ++pool.done;
    if (pool.progress) {
      pool.progress(static_cast<std::uint32_t>(prepared), static_cast<std::uint32_t>(pool.jobs.size()));
    }
  }
}

// A thread's entry: nothing may escape it. What escapes the loop (a throwing
// progress function) stops every worker and leaves the song incomplete,
// which the caller sees as cancelled.
void run_worker(Pool& pool) noexcept {
  try {
    decode_worker(pool);
  } catch (const std::exception& error) {
    pool.failed = true;
    try {
      diagnostic(std::string("[native-audio] preparation worker stopped: ") + error.what());
    } catch (...) {
    }
  } catch (...) {
    pool.failed = true;
  }
}

PrepareStemsResult collect(Pool& pool) {
  if (pool.cancel.cancelled()) return fail(cancelled_error());
  if (pool.first_failure) return fail(std::move(*pool.first_failure));
  std::vector<StemOutcome> outcomes;
  outcomes.reserve(pool.slots.size());
  for (auto& slot : pool.slots) {
    if (!slot) return fail(cancelled_error());
    outcomes.push_back(std::move(*slot));
  }
  return outcomes;
}

}  // namespace

std::size_t decode_thread_count(std::size_t workers, std::size_t jobs) {
  return std::min(std::max<std::size_t>(workers, 1), jobs);
}

PrepareStemsResult run_decode_workers(std::span<const StemJob> jobs, std::uint32_t output_rate,
                                      const CancelToken& cancel, const PrepareProgress& progress,
                                      const StemCache* cache, const DecodeWorkerOptions& options) {
  if (jobs.empty()) return std::vector<StemOutcome>{};
  try {
    Pool pool(jobs, output_rate, cancel, progress, cache,
              options.gate != nullptr ? *options.gate : DecodeGate::process_gate(), options.http, options.store);

    const std::size_t workers = options.workers != 0 ? options.workers : decode_worker_count();
    const std::size_t count = decode_thread_count(workers, jobs.size());
    std::vector<std::jthread> threads;
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      try {
        threads.emplace_back([&pool] { run_worker(pool); });
      } catch (const std::exception& error) {
        // The system refused another thread: the ones started share the jobs.
        diagnostic(std::string("[native-audio] could not start a preparation worker: ") + error.what());
        break;
      }
    }
    // Without a single thread the caller's own does the work.
    if (threads.empty()) run_worker(pool);
    threads.clear();  // joins every worker
    return collect(pool);
  } catch (const std::bad_alloc&) {
    // Not even the pool's records fit: no stem can be prepared, and the
    // first one tells the front end why.
    return fail(Error{kStemOutOfMemoryText, ErrorCode::OutOfMemory, jobs.front().stem_id});
  }
}

PrepareStemsResult prepare_stems(std::span<const StemJob> jobs, std::uint32_t output_rate,
                                 const CancelToken& cancel, const PrepareProgress& progress,
                                 const StemCache* cache) {
  return run_decode_workers(jobs, output_rate, cancel, progress, cache, {});
}

}  // namespace mirelon::core
