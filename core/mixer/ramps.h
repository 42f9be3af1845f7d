#pragma once
// The two ramps with which the mixer changes every gain and pan without
// clicks: a straight line (gains, pans, mute and solo) and a multiplicative
// curve, a straight line in decibels (the song fade).

#include <cstdint>

namespace mirelon::core {

// The epsilon of 32-bit floats: a change this small takes effect at once.
inline constexpr float kRampEpsilon = 1.1920929e-7f;

struct LinearRamp {
  float current = 0.0f;  // the value in use
  float target = 0.0f;
  float step = 0.0f;  // change per frame
  std::uint32_t frames_left = 0;

  // Any thread that owns the ramp; never allocates. Ramps to `value` over
  // `frames` frames; at once when `frames` is 0 or `value` is within the
  // epsilon of the current value.
  void retarget(float value, std::uint32_t frames) noexcept;

  // The value for the next frame. After the last frame of a ramp the value is
  // exactly the target, whatever rounding the steps accumulated.
  float advance() noexcept {
    if (frames_left > 0) {
      current += step;
      if (--frames_left == 0) current = target;
    }
    return current;
  }

  bool idle() const noexcept { return frames_left == 0; }

  friend bool operator==(const LinearRamp&, const LinearRamp&) = default;
};

// The gain a multiplicative ramp starts from when its current value is
// silence or not a number: -100 dB, the system's silence.
inline constexpr float kPowerRampFloorGain = 1e-5f;

struct PowerRamp {
  float current = 1.0f;
  float target = 1.0f;
  float factor = 1.0f;  // multiplier per frame
  std::uint32_t frames_left = 0;

  // Ramps to `value` over `frames` frames along a straight line in decibels;
  // at once when `frames` is 0 or `value` is within the epsilon of the
  // current value. A current value that is 0, negative or not finite has no
  // place on that line: the ramp then starts from -100 dB instead.
  void retarget(float value, std::uint32_t frames) noexcept;

  float advance() noexcept {
    if (frames_left > 0) {
      current *= factor;
      if (--frames_left == 0) current = target;
    }
    return current;
  }

  bool idle() const noexcept { return frames_left == 0; }

  friend bool operator==(const PowerRamp&, const PowerRamp&) = default;
};

}  // namespace mirelon::core
