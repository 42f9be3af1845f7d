#pragma once
// Prepares every stem of a song on a small pool of scoped worker threads.
// Each stem's compressed file comes from the bytes the front end pushed, the
// stem cache, or a download; it is then decoded and resampled to the output
// rate in memory. Progress is reported after every stem; the first failure
// stops every worker; the load's cancel token stops them too and wins over a
// failure.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/base/cancel_token.h"
#include "core/base/result.h"
#include "core/cache/stem_cache.h"
#include "core/fetch/http_client.h"
#include "core/prepare/decode_gate.h"
#include "core/prepare/stem_job.h"
#include "core/store/pcm_store.h"

namespace mirelon::core {

// Called on the worker threads, several at once, with no lock held: the
// stems prepared so far (each value from 1 to `total` once, in any order)
// and the number of jobs.
using PrepareProgress = std::function<void(std::uint32_t prepared, std::uint32_t total)>;

// The outcomes in job order, or why not: Cancelled, or the first stem that
// failed (its stem id set) as FetchFailed, DecodeFailed, OutOfMemory or
// StorageFull.
using PrepareStemsResult = Result<std::vector<StemOutcome>>;

struct DecodeWorkerOptions {
  // Threads to start, at most one per job; 0 means decode_worker_count().
  std::size_t workers = 0;
  // Null: the process's gate.
  DecodeGate* gate = nullptr;
  // How each worker builds its HTTP client.
  HttpClientOptions http{};
  // A prepared-stem store to prepare into; null (always, in the engine):
  // every stem is prepared in memory.
  Ref<PcmStore> store;
};

// A blocking worker of the run time; blocks until every stem is prepared, or
// until the first failure or the cancellation has let every worker finish
// the stem in its hands. `cache` (borrowed for the call) may be null. No
// thread outlives the call.
PrepareStemsResult prepare_stems(std::span<const StemJob> jobs, std::uint32_t output_rate,
                                 const CancelToken& cancel, const PrepareProgress& progress,
                                 const StemCache* cache);

// prepare_stems with its pool's settings spelled out.
PrepareStemsResult run_decode_workers(std::span<const StemJob> jobs, std::uint32_t output_rate,
                                      const CancelToken& cancel, const PrepareProgress& progress,
                                      const StemCache* cache, const DecodeWorkerOptions& options);

// Threads a pool of `workers` starts for `jobs` stems: min(max(workers, 1), jobs).
std::size_t decode_thread_count(std::size_t workers, std::size_t jobs);

}  // namespace mirelon::core
