#pragma once
// The pan law's two gains. A pan position p in -1 ... 1 maps to an angle
// t = (p + 1) x pi/2 when p <= 0 and t = p x pi/2 when p > 0, all in 32-bit
// floats; each half of the range runs the angle from 0 to pi/2 again. The
// mixer folds one side into the other with cos t and sin t (mixer.h). At
// p = 0 the cosine is the 32-bit cosine of pi/2, -4.371139e-8, not 0: the
// left side then passes at 0.99999994, by design of the formula.

#include <algorithm>
#include <cmath>

namespace mirelon::core {

// pi/2 as the 32-bit float that the pan law uses.
inline constexpr float kPanHalfPi = 1.5707964f;

struct PanGains {
  float cos = 0.0f;
  float sin = 0.0f;
};

inline PanGains pan_gains(float pan) noexcept {
  const float angle = pan <= 0.0f ? (pan + 1.0f) * kPanHalfPi : pan * kPanHalfPi;
  return {std::cos(angle), std::sin(angle)};
}

// A pan position as the mixer keeps it.
inline float clamp_pan(float pan) noexcept { return std::clamp(pan, -1.0f, 1.0f); }

}  // namespace mirelon::core
