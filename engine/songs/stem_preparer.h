#pragma once
// How the engine's songs get their stems prepared: the audio core's
// preparation workers behind a narrow interface, so that a test can hold a
// load inside its preparation, fail it or watch it being cancelled, and
// drive the races between loads, prefetches, swaps and device changes
// without sleeping.

#include <cstdint>
#include <memory>
#include <span>

#include "core/base/cancel_token.h"
#include "core/base/ref.h"
#include "core/base/result.h"
#include "core/cache/stem_cache.h"
#include "core/mixer/pcm_source.h"
#include "core/prepare/prepare_stems.h"
#include "core/prepare/stem_job.h"

namespace mirelon::engine {

class StemPreparer {
 public:
  virtual ~StemPreparer() = default;

  // A blocking worker (a load or a prefetch); blocks until every stem is
  // prepared, the first stem fails or `cancel` is raised. As
  // core::prepare_stems: outcomes in job order, `progress` called on worker
  // threads after each stem, `cache` (may be null) borrowed for the call.
  virtual core::PrepareStemsResult prepare_stems(std::span<const core::StemJob> jobs, std::uint32_t output_rate,
                                                 const core::CancelToken& cancel,
                                                 const core::PrepareProgress& progress,
                                                 const core::StemCache* cache) = 0;

  // Any worker thread (a load's rate check, a re-preparation, a variant
  // swap); blocks for the whole decode and cannot be cancelled. One stem's
  // compressed bytes at `output_rate`, or the failure's text.
  virtual core::Result<core::Ref<core::PcmSource>> prepare_stem(std::span<const std::uint8_t> bytes,
                                                                std::uint32_t output_rate) = 0;
};

// Any thread. The audio core's preparation (core::prepare_stems and
// core::prepare_stem at the process's decode gate); one object for all.
std::shared_ptr<StemPreparer> audio_core_preparer();

}  // namespace mirelon::engine
