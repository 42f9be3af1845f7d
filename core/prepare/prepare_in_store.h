#pragma once
// The preparation of one stem with a prepared-stem store: an entry stored by
// an earlier preparation is opened at once, without a decode permit;
// otherwise the stem is decoded into a new entry, once more after a prune
// when the store could not hold it, and into memory when it still could not.
// The engine never passes a store; this branch serves the store's users.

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

// A preparation worker; blocks on the store's files, may wait at `gate`,
// then blocks for the whole decode. `key` is the stem's stable key. Fails as
// Cancelled, with the decode's failure, or StorageFull with "Not enough free
// storage on this device to prepare the song: ..." when neither the store
// nor memory can hold the stem.
Result<Ref<PcmSource>> prepare_stem_in_store(const Ref<PcmStore>& store, std::string_view key,
                                             std::span<const std::uint8_t> bytes, std::uint32_t output_rate,
                                             const CancelToken& cancel, DecodeGate& gate);

}  // namespace mirelon::core
