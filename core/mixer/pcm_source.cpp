/*
 * Makes the two kinds of PcmSource and lets the render thread read a streamed stem from its chunk
 * slots without locking. frame_at turns a frame into its chunk's tag and a sample offset, then
 * tries the hinted slot first and the others after, keeping a new hit as the hint. read_slot
 * accepts a slot only when its tag matches both before and after copying the two 16-bit samples. A
 * frame no slot holds counts as a miss and plays as silence.
 */
#include "core/mixer/pcm_source.h"

#include <algorithm>

namespace mirelon::core {
namespace {

constexpr float kSampleScale = 32767.0f;
constexpr std::uint64_t kLowHalfMask = 0xffffffffu;

}  // namespace

Ref<PcmSource> PcmSource::in_memory(std::vector<float> samples, std::uint32_t sample_rate) {
  return make_ref<PcmSource>(std::move(samples), sample_rate);
}

Ref<PcmSource> PcmSource::streamed(std::unique_ptr<StreamedFrames> reader) {
  return make_ref<PcmSource>(std::move(reader));
}

StreamedFrames::StreamedFrames(std::uint64_t frames, std::uint32_t sample_rate)
    : frames_(frames), sample_rate_(sample_rate), slots_(static_cast<std::size_t>(slot_count(frames))) {}

// Ceiling of frames / kChunkFrames, capped at kMaxSlots: 100000 frames are 3 whole chunks plus
// 1696 frames, so they get 4 slots.
std::uint64_t StreamedFrames::slot_count(std::uint64_t frames) noexcept {
  const std::uint64_t chunks = frames / kChunkFrames + (frames % kChunkFrames != 0 ? 1 : 0);
  return std::min(chunks, kMaxSlots);
}

bool StreamedFrames::read_slot(std::size_t index, std::uint64_t tag, std::uint64_t sample,
                               StereoFrame& out) const noexcept {
  const ChunkSlot& slot = slots_[index];
  const std::uint64_t seen = slot.tag();
  if ((seen & kLowHalfMask) != tag) return false;
  const std::int16_t* samples = slot.samples();
  if (samples == nullptr) return false;
  const std::int16_t left = samples[sample];
  const std::int16_t right = samples[sample + 1];
  // A slot given up for another chunk changes its tag before its samples:
  // the same tag after the read means the two samples are this chunk's.
  if (slot.tag() != seen) return false;
  out = {static_cast<float>(left) / kSampleScale, static_cast<float>(right) / kSampleScale};
  return true;
}

StereoFrame StreamedFrames::frame_at(std::uint64_t frame) const noexcept {
  if (frame >= frames_) return {};
  const std::uint64_t tag = chunk_tag(frame / kChunkFrames);
  const std::uint64_t sample = 2 * (frame % kChunkFrames);
  StereoFrame out;
  const std::size_t hint = slots_.hint();
  if (hint < slots_.size() && read_slot(hint, tag, sample, out)) return out;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (i == hint) continue;
    if (read_slot(i, tag, sample, out)) {
      slots_.set_hint(i);
      return out;
    }
  }
  slots_.count_miss();
  return {};
}

}  // namespace mirelon::core
