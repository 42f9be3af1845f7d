#pragma once
// A sample that came out NaN or infinite becomes silence, so one bad value
// never reaches a meter, a synthesized clip or the device.

#include <cfloat>
#include <cmath>

namespace mirelon::core {

inline float finite_or_zero(float x) noexcept { return std::fabs(x) <= FLT_MAX ? x : 0.0f; }

inline float finite_or_zero(double x) noexcept { return finite_or_zero(static_cast<float>(x)); }

}  // namespace mirelon::core
