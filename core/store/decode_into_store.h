#pragma once
// One attempt to prepare a stem into the store: a new entry written by the
// decode itself, finished into a streamed source.

#include <cstdint>
#include <span>
#include <string_view>

#include "core/base/cancel_token.h"
#include "core/base/ref.h"
#include "core/base/result.h"
#include "core/mixer/pcm_source.h"
#include "core/store/pcm_store.h"

namespace mirelon::core {

// A preparation worker; blocks for the whole decode. Fails as Cancelled; as
// StorageFull, the store being unable to hold the stem, when the entry
// cannot be created, when the decode fails after the writer failed to write,
// or when finishing the entry fails; otherwise with the decode's failure
// (the stem's). An unfinished entry leaves no file behind.
Result<Ref<PcmSource>> decode_into_store(const Ref<PcmStore>& store, std::string_view identity,
                                                             std::span<const std::uint8_t> bytes,
                                                             std::uint32_t output_rate, const CancelToken& cancel);

}  // namespace mirelon::core
