#include "core/mixer/ramps.h"

#include <cmath>

namespace mirelon::core {

void LinearRamp::retarget(float value, std::uint32_t frames) noexcept {
  if (frames == 0 || std::fabs(value - current) <= kRampEpsilon) {
    current = value;
    target = value;
    step = 0.0f;
    frames_left = 0;
    return;
  }
  target = value;
  step = (value - current) / static_cast<float>(frames);
  frames_left = frames;
}

void PowerRamp::retarget(float value, std::uint32_t frames) noexcept {
  if (frames == 0 || std::fabs(value - current) <= kRampEpsilon) {
    current = value;
    target = value;
    factor = 1.0f;
    frames_left = 0;
    return;
  }
  // A ratio from silence (or from a broken value) would be infinite or not a
  // number, and the song would carry it to the output.
  if (!(current > 0.0f) || !std::isfinite(current)) current = kPowerRampFloorGain;
  target = value;
  frames_left = frames;
  factor = std::pow(value / current, 1.0f / static_cast<float>(frames));
}

}  // namespace mirelon::core
