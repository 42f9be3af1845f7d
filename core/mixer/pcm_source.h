#pragma once
// Prepared audio of one stem: interleaved stereo 32-bit float samples at the
// output rate. Built once off the audio thread, never changed afterwards, and
// shared by reference count between the engine and the mixer.

#include <cstdint>
#include <utility>
#include <vector>

#include "core/base/ref.h"

namespace mirelon::core {

struct StereoFrame {
  float left = 0.0f;
  float right = 0.0f;

  friend bool operator==(const StereoFrame&, const StereoFrame&) = default;
};

class PcmSource final : public RefCounted<PcmSource> {
 public:
  // `samples` holds exactly 2 x frames interleaved samples; its spare
  // capacity, if any, is kept (never trimmed by a copy).
  static Ref<PcmSource> in_memory(std::vector<float> samples, std::uint32_t sample_rate);

  // Any thread, the render thread included; never blocks or allocates.
  // Frames at or past the end answer silence. The frame is compared with the
  // count before any index arithmetic, so no frame can wrap into range.
  StereoFrame frame_at(std::uint64_t frame) const noexcept {
    if (frame >= frames_) return {};
    const float* p = samples_.data() + 2 * frame;
    return {p[0], p[1]};
  }

  std::uint64_t frames() const noexcept { return frames_; }
  std::uint32_t sample_rate() const noexcept { return sample_rate_; }
  const std::vector<float>& samples() const noexcept { return samples_; }

 private:
  template <class T, class... Args>
  friend Ref<T> make_ref(Args&&... args);

  PcmSource(std::vector<float> samples, std::uint32_t sample_rate)
      : samples_(std::move(samples)), frames_(samples_.size() / 2), sample_rate_(sample_rate) {}

  std::vector<float> samples_;
  std::uint64_t frames_;
  std::uint32_t sample_rate_;
};

}  // namespace mirelon::core
