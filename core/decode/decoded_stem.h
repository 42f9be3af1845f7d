#pragma once
// What decode_stem answers: the decoded stem, or why there is none.

#include <cstdint>

#include "core/base/result.h"

namespace mirelon::core {

struct DecodedStem {
  std::uint64_t frames = 0;       // frames pushed to the sink
  std::uint32_t source_rate = 0;  // the stem's own rate
  std::uint32_t output_rate = 0;  // the rate of the frames pushed

  friend bool operator==(const DecodedStem&, const DecodedStem&) = default;
};

// The failures: Cancelled; OutOfMemory when an allocation failed on the way
// (the file may be sound); DecodeFailed for anything else.
using DecodeOutcome = Result<DecodedStem>;

}  // namespace mirelon::core
