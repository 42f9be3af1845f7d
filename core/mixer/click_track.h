#pragma once
// The click track of a song: beat frames at the output rate, the voice that
// sounds on each beat, and the synthesized click sounds. Built once off the
// audio thread, never changed afterwards, and shared by reference count
// between the engine and the mixer's click voice.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/base/ref.h"
#include "core/base/result.h"

namespace mirelon::core {

// One synthesized click sound, as the front end describes it: a sine burst.
struct ClickVoice {
  double freq_hz = 0.0;
  double amplitude = 0.0;     // linear, taken within 0 ... 1
  double duration_sec = 0.0;  // taken within 0 ... 1 second

  friend bool operator==(const ClickVoice&, const ClickVoice&) = default;
};

class ClickTrack final : public RefCounted<ClickTrack> {
 public:
  // At most this many beats that still ring add into one frame: the latest
  // ones. Beats piled onto one instant must not make one frame unbounded work
  // for the render thread.
  static constexpr std::size_t kMaxOverlappingBeats = 64;

  // Any thread but the render thread; allocates. Times are seconds, in any
  // order, possibly negative (a negative beat sounds only in a pre-roll that
  // reaches before frame 0); a time that is not finite is skipped together
  // with its level. Each beat is round(time x rate), halves away from zero,
  // saturated to the signed 64-bit range; a beat without a level sounds
  // voice 1. The (beat, level) pairs are kept stably sorted by beat, so the
  // render thread can search them. A rate of 0 counts as 1.
  // Fails with "out of memory while building the click track" when the
  // track cannot be allocated.
  static Result<Ref<ClickTrack>> build(std::span<const double> times,
                                       std::span<const std::uint8_t> levels,
                                       std::span<const ClickVoice> voices,
                                       std::uint32_t sample_rate);

  // Any thread, the render thread included; never blocks or allocates. The
  // click's value at frame `s` of the beat clock: the voices of the latest
  // beats at or before `s` that still ring, added (at most
  // kMaxOverlappingBeats of them). A level past the voices sounds voice 1
  // when there are at least two voices, else nothing.
  float sample_at(std::int64_t s) const noexcept;

  // Any thread, the render thread included; never blocks or allocates.
  // out[i] = sample_at(first + i) for every i (saturated at the top of the
  // range), with one search for the whole run instead of one per frame.
  void render(std::int64_t first, std::span<float> out) const noexcept;

  const std::vector<std::int64_t>& beats() const noexcept { return beats_; }
  const std::vector<std::uint8_t>& levels() const noexcept { return levels_; }
  const std::vector<std::vector<float>>& voices() const noexcept { return voices_; }
  // The longest voice's length in samples, 0 without voices.
  std::uint64_t longest() const noexcept { return longest_; }

 private:
  template <class T, class... Args>
  friend Ref<T> make_ref(Args&&... args);

  // The click at frame s, given the number of beats at or before s.
  float sum_ringing(std::int64_t s, std::size_t latest) const noexcept;

  ClickTrack(std::vector<std::int64_t> beats, std::vector<std::uint8_t> levels,
             std::vector<std::vector<float>> voices, std::uint64_t longest) noexcept;

  std::vector<std::int64_t> beats_;
  std::vector<std::uint8_t> levels_;
  std::vector<std::vector<float>> voices_;
  std::uint64_t longest_;
};

// Any thread but the render thread; allocates. One mono sample list per
// voice at `rate` frames per second: a sine of the voice's frequency from
// phase 0 under a quarter-cosine envelope, round(duration x rate) samples and
// at least one. Samples that come out non-finite (a frequency that is not a
// number, say) are 0.
Result<std::vector<std::vector<float>>> synthesize_click_voices(std::span<const ClickVoice> voices,
                                                                double rate);

}  // namespace mirelon::core
