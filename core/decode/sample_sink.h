#pragma once
// The in-memory sink of a decode: every pushed sample lands in one growable
// array that later becomes a PcmSource without a copy.

#include <cstdint>
#include <span>
#include <vector>

#include "core/base/ref.h"
#include "core/base/result.h"
#include "core/decode/decode_sink.h"
#include "core/mixer/pcm_source.h"

namespace mirelon::core {

// The failure text when the decoded audio of a stem does not fit in memory,
// wherever it is decoded to (memory or the prepared-stem store).
inline constexpr const char* kStemOutOfMemoryText = "out of memory while decoding the stem";

// Owned by one preparation worker; one thread at a time.
class SampleSink final : public DecodeSink {
 public:
  // Grows the capacity to exactly `samples` when it is below. Fails with
  // "out of memory: cannot reserve {} MB for the stem's samples" above
  // kMaxReservedSamples or when the memory cannot be had.
  Status reserve(std::uint64_t samples) override;

  // Appends. A short capacity first grows to max(length + count,
  // 2 x capacity, 4); fails with "out of memory while decoding the stem" when
  // that memory cannot be had.
  Status push(std::span<const float> samples) override;

  const std::vector<float>& samples() const noexcept { return samples_; }

  // Hands the array over (capacity kept); the sink is empty afterwards.
  std::vector<float> take_samples() noexcept { return std::move(samples_); }

 private:
  std::vector<float> samples_;
};

// Moves the sink's samples into a new in-memory PcmSource of `frames` frames
// at `sample_rate`. `frames` is what decode_stem answered; samples past
// 2 x frames, if any, are dropped from the length only. The array moves
// without a copy, unless the frames fill less than half of it (a header that
// overstated the length reserved too much): then they are copied once into
// an array of their own size, when that memory can be had. Throws
// std::bad_alloc like make_ref.
Ref<PcmSource> pcm_source_from_samples(SampleSink&& sink, std::uint64_t frames,
                                       std::uint32_t sample_rate);

}  // namespace mirelon::core
