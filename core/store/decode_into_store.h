#pragma once
// One attempt to prepare a stem into the store: a new entry written by the
// decode itself, finished into a streamed source.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/base/cancel_token.h"
#include "core/base/ref.h"
#include "core/base/result.h"
#include "core/mixer/pcm_source.h"
#include "core/store/pcm_store.h"

namespace mirelon::core {

struct StoreDecodeFailure {
  enum class Kind {
    Cancelled,  // the cancel token was raised
    Failed,     // the stem does not decode: the text says why
    Store,      // the store could not hold it: the text says why
  };

  Kind kind = Kind::Failed;
  std::string text;

  friend bool operator==(const StoreDecodeFailure&, const StoreDecodeFailure&) = default;
};

// A preparation worker; blocks for the whole decode. A store failure when
// the entry cannot be created, when the decode fails after the writer
// failed to write, or when finishing the entry fails; an unfinished entry
// leaves no file behind.
Result<Ref<PcmSource>, StoreDecodeFailure> decode_into_store(const Ref<PcmStore>& store, std::string_view identity,
                                                             std::span<const std::uint8_t> bytes,
                                                             std::uint32_t output_rate, const CancelToken& cancel);

}  // namespace mirelon::core
