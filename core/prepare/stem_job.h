#pragma once
// The records of stem preparation: one stem to prepare and its prepared
// result. Why a stem or a whole song could not be prepared is a core::Error
// (result.h): its code says what kind of failure it was, its stem id which
// stem failed a song.

#include <cstdint>
#include <string>

#include "core/base/ref.h"
#include "core/cache/stem_source.h"
#include "core/mixer/pcm_source.h"

namespace mirelon::core {

// One stem of a song, as the engine asks for it (read-only here).
struct StemJob {
  std::string stem_id;
  std::string url;
  std::uint64_t index = 0;  // its place in the request: 0, 1, 2, ...
  // The bytes the front end pushed for the stem; null when none were.
  Ref<StemSource> pushed;
};

// One prepared stem: the compressed source it came from (kept so that it can
// be decoded again at another output rate) and its prepared audio.
struct StemOutcome {
  Ref<StemSource> source;
  Ref<PcmSource> pcm;
  std::uint64_t index = 0;  // its job's index
};

}  // namespace mirelon::core
