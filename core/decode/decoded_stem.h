#pragma once
// What decode_stem answers: the decoded stem, or why there is none.

#include <cstdint>
#include <string>
#include <utility>

#include "core/base/result.h"

namespace mirelon::core {

struct DecodedStem {
  std::uint64_t frames = 0;       // frames pushed to the sink
  std::uint32_t source_rate = 0;  // the stem's own rate
  std::uint32_t output_rate = 0;  // the rate of the frames pushed

  friend bool operator==(const DecodedStem&, const DecodedStem&) = default;
};

enum class DecodeFailureKind { Cancelled, Failed };

struct DecodeFailure {
  DecodeFailureKind kind = DecodeFailureKind::Failed;
  std::string text;  // empty when cancelled

  DecodeFailure() = default;
  DecodeFailure(Error error)  // NOLINT: implicit, so fail("...") converts
      : text(std::move(error.text)) {}
  static DecodeFailure cancelled() {
    DecodeFailure failure;
    failure.kind = DecodeFailureKind::Cancelled;
    return failure;
  }

  bool is_cancelled() const noexcept { return kind == DecodeFailureKind::Cancelled; }
};

using DecodeOutcome = Result<DecodedStem, DecodeFailure>;

}  // namespace mirelon::core
