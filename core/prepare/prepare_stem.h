#pragma once
// Prepares one stem's compressed bytes in memory: decoded, resampled to the
// output rate and held as a PcmSource, inside a permit of a decode gate; or,
// given a prepared-stem store, into the store (prepare_in_store.h).

#include <cstdint>
#include <span>
#include <string_view>

#include "core/base/cancel_token.h"
#include "core/base/ref.h"
#include "core/base/result.h"
#include "core/mixer/pcm_source.h"
#include "core/prepare/decode_gate.h"
#include "core/prepare/stem_job.h"
#include "core/store/pcm_store.h"

namespace mirelon::core {

// A preparation worker; may wait at `gate`, then blocks for the whole decode.
// `output_rate` 0 keeps the stem's own rate. Cancelled when `cancel` is
// raised before a packet; otherwise decode_stem's failure: DecodeFailed, or
// OutOfMemory ("out of memory: cannot reserve {} MB for the stem's
// samples", "out of memory while decoding the stem", FFmpeg's or the
// resampler's texts).
Result<Ref<PcmSource>> prepare_stem_inner(std::span<const std::uint8_t> bytes, std::uint32_t output_rate,
                                          const CancelToken& cancel, DecodeGate& gate);

// prepare_stem_inner with a prepared-stem store when `store` is not null
// (prepare_stem_in_store: `key`, the stem's stable key, names its entry);
// without one, the stem is prepared in memory as above.
Result<Ref<PcmSource>> prepare_stem_inner(std::string_view key, std::span<const std::uint8_t> bytes,
                                          std::uint32_t output_rate, const Ref<PcmStore>& store,
                                          const CancelToken& cancel, DecodeGate& gate);

// Any worker thread (the engine's re-preparation after a rate change, a
// variant swap); blocks for the whole decode, at the process's decode gate
// first. Cannot be cancelled. Fails as prepare_stem_inner.
Result<Ref<PcmSource>> prepare_stem(std::span<const std::uint8_t> bytes, std::uint32_t output_rate);

}  // namespace mirelon::core
