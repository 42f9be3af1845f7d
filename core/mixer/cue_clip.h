#pragma once
// A spoken cue clip: mono 32-bit float samples at the output rate. Made once
// per clip and output rate off the audio thread, never changed afterwards,
// and shared by reference count between the engine's clip table and the
// mixer's cue slots.

#include <cstdint>
#include <span>
#include <vector>

#include "core/base/ref.h"
#include "core/base/result.h"

namespace mirelon::core {

class CueClip final : public RefCounted<CueClip> {
 public:
  // Any thread but the render thread. Takes samples already at the output
  // rate; samples that are not finite become 0, so a broken clip can never
  // carry NaN or infinity to the output. Fails with "out of memory while
  // making the cue clip" when the clip cannot be allocated.
  static Result<Ref<CueClip>> make(std::vector<float> samples);

  // Any thread but the render thread. Resamples a clip that the front end
  // sent at `from_rate` to the output rate with resample_linear, cleaning
  // non-finite samples before and after.
  static Result<Ref<CueClip>> resampled(std::span<const float> samples, std::uint32_t from_rate,
                                        std::uint32_t to_rate);

  // Any thread, the render thread included.
  const std::vector<float>& samples() const noexcept { return samples_; }
  std::uint64_t frames() const noexcept { return samples_.size(); }

 private:
  template <class T, class... Args>
  friend Ref<T> make_ref(Args&&... args);

  explicit CueClip(std::vector<float> samples) noexcept : samples_(std::move(samples)) {}

  std::vector<float> samples_;
};

// Any thread but the render thread; allocates. Linear interpolation from
// `from_rate` to `to_rate`: floor(length / ratio) samples, each
// (b - a) x (x - j) + a in 32-bit floats between input samples j and j + 1
// (the last input sample held). An empty input, a `from_rate` of 0, or equal
// rates answer a copy; a `to_rate` of 0 answers nothing. Fails with "out of
// memory while making the cue clip" when the answer cannot be allocated
// (a tiny `from_rate` against a large `to_rate` asks for a great deal).
Result<std::vector<float>> resample_linear(std::span<const float> samples, std::uint32_t from_rate,
                                           std::uint32_t to_rate);

}  // namespace mirelon::core
