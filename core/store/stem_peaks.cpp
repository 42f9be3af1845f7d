/*
 * Builds a stem's display peaks frame by frame and turns them into sidecar bytes. PeakAccumulator
 * pairs interleaved samples into frames, averages each pair into one value and keeps a running
 * minimum and maximum for the bucket being filled, pushing both when 256 frames have come in. A
 * left sample left over at the end of one add call is paired with the first sample of the next.
 * finish closes a partial bucket, and to_bytes writes the magic, the bucket length, the frame
 * count and the values.
 */
#include "core/store/stem_peaks.h"

#include <bit>
#include <cstring>
#include <exception>
#include <string_view>

#include "core/decode/sample_sink.h"
#include "core/store/little_endian.h"
#include "core/store/pcm_entry_format.h"

namespace mirelon::core {
namespace {

constexpr std::string_view kMagic = "QPK1";

}  // namespace

std::vector<std::uint8_t> StemPeaks::to_bytes() const {
  std::vector<std::uint8_t> bytes;
  // The header is 16 bytes (4 magic, 4 bucket frames, 8 frames); 3 buckets give 6 values and 40
  // bytes.
  bytes.reserve(16 + 4 * values.size());
  for (const char c : kMagic) bytes.push_back(static_cast<std::uint8_t>(c));
  put_le(bytes, kBucketFrames);
  put_le(bytes, frames);
  for (const float value : values) put_le(bytes, std::bit_cast<std::uint32_t>(value));
  return bytes;
}

void PeakAccumulator::reserve(std::uint64_t samples) noexcept {
  // Reservations beyond the in-memory sink's own cap are taken for forged
  // sizes and ignored: the values of that many samples fit in 16 MiB.
  if (samples > kMaxReservedSamples) return;
  // Two samples per frame, rounded up to whole buckets: 1000 samples are 500 frames, giving 2
  // buckets and so 4 values.
  const std::uint64_t buckets = (samples / 2 + StemPeaks::kBucketFrames - 1) / StemPeaks::kBucketFrames;
  try {
    // The current size is added so the count covers further samples on top of the values already
    // held.
    values_.reserve(values_.size() + static_cast<std::size_t>(2 * buckets));
  } catch (const std::exception&) {
    // Only a hint: the values grow as they come.
  }
}

void PeakAccumulator::add(std::span<const std::int32_t> samples) {
  std::size_t i = 0;
  auto take_frame = [this](std::int32_t left, std::int32_t right) {
    const double value = (static_cast<double>(static_cast<float>(left) / kPcmSampleScale) +
                          static_cast<double>(static_cast<float>(right) / kPcmSampleScale)) *
                         0.5;
    // As the bounds restart at 0, a bucket of only positive values still records a minimum of 0.
    if (value < bucket_min_) bucket_min_ = value;
    if (value > bucket_max_) bucket_max_ = value;
    if (++bucket_frames_ == StemPeaks::kBucketFrames) {
      values_.push_back(static_cast<float>(bucket_min_));
      values_.push_back(static_cast<float>(bucket_max_));
      completed_frames_ += StemPeaks::kBucketFrames;
      bucket_frames_ = 0;
      bucket_min_ = 0.0;
      bucket_max_ = 0.0;
    }
  };
  if (pending_left_ && !samples.empty()) {
    take_frame(*pending_left_, samples[0]);
    pending_left_.reset();
    i = 1;
  }
  // With i at 1 after a pending left, a span of 4 takes the frame (1, 2) and leaves sample 3
  // waiting.
  for (; i + 1 < samples.size(); i += 2) take_frame(samples[i], samples[i + 1]);
  if (i < samples.size()) pending_left_ = samples[i];
}

StemPeaks PeakAccumulator::finish() && {
  // The partial bucket adds its real frame count, so frames need not be a multiple of 256; a left
  // sample still waiting is not counted.
  if (bucket_frames_ > 0) {
    values_.push_back(static_cast<float>(bucket_min_));
    values_.push_back(static_cast<float>(bucket_max_));
    completed_frames_ += bucket_frames_;
    bucket_frames_ = 0;
  }
  return StemPeaks{std::move(values_), completed_frames_};
}

}  // namespace mirelon::core
