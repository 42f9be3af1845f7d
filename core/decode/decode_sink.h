#pragma once
// Where decoded (and resampled) stereo frames go: the in-memory SampleSink,
// or a sink that writes a prepared-stem store entry.

#include <cstdint>
#include <span>

#include "core/base/result.h"

namespace mirelon::core {

// The largest reservation decode_stem asks of a sink (8 GiB of samples). A
// stated length that would need more is taken as no stated length: the sink
// grows as the frames come.
inline constexpr std::uint64_t kMaxReservedSamples = std::uint64_t{1} << 31;

class DecodeSink {
 public:
  virtual ~DecodeSink() = default;

  // Called once, before anything else, with the rate of the frames to come.
  virtual void begin(std::uint32_t output_rate) { (void)output_rate; }
  // Makes room for `samples` samples in all (not in addition).
  virtual Status reserve(std::uint64_t samples) = 0;
  // Appends a run of interleaved stereo samples (always an even count).
  virtual Status push(std::span<const float> samples) = 0;
};

}  // namespace mirelon::core
