#pragma once
// A stem's display peaks: the minimum and the maximum of each bucket of 256
// frames, gathered from the 16-bit samples while a store entry is written,
// and the "QPK1" sidecar that keeps them beside the entry.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace mirelon::core {

struct StemPeaks {
  static constexpr std::uint32_t kBucketFrames = 256;

  std::vector<float> values;  // per bucket: minimum, then maximum
  std::uint64_t frames = 0;   // frames covered

  // "QPK1", the bucket frames (u32), the frames (u64), then the values as
  // 32-bit floats, all little-endian: 16 + 4 x values bytes.
  std::vector<std::uint8_t> to_bytes() const;
};

// Gathers peaks frame by frame. A frame's value is (left / 32767 + right /
// 32767) / 2, the divisions in 32-bit and the rest in 64-bit floating point;
// each bucket's minimum and maximum start at 0. One thread at a time.
class PeakAccumulator {
 public:
  // Makes room for the peaks of `samples` further samples; only a hint (a
  // failure, or a count too large to be real, is ignored).
  void reserve(std::uint64_t samples) noexcept;

  // Takes interleaved 16-bit values; an odd last value waits for its right
  // sample in the next call. Throws std::bad_alloc when the values cannot
  // grow.
  void add(std::span<const std::int32_t> samples);

  // Frames in completed buckets and in the bucket being filled.
  std::uint64_t frames() const noexcept { return completed_frames_ + bucket_frames_; }

  // The peaks, with a partly filled last bucket closed.
  StemPeaks finish() &&;

 private:
  std::vector<float> values_;
  double bucket_min_ = 0.0;
  double bucket_max_ = 0.0;
  std::uint32_t bucket_frames_ = 0;
  std::uint64_t completed_frames_ = 0;
  std::optional<std::int32_t> pending_left_;
};

}  // namespace mirelon::core
