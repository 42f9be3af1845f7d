/*
 * Converts command-boundary units with clamping in place of overflow or NaN: decibels to a float
 * gain, and seconds to frame counts in 64 bits, then narrowed to 32.
 */
#include "core/base/units.h"

#include <cmath>
#include <limits>

#include "core/base/saturate.h"

namespace mirelon::core {

float db_to_gain(double db) noexcept {
  // -20 dB gives 10^-1 = 0.1; -100 dB and below, both infinities and NaN give 0.
  if (!std::isfinite(db) || db <= kSilenceDb) return 0.0f;
  const double gain = std::pow(10.0, db / 20.0);
  constexpr double kLargestFloat = std::numeric_limits<float>::max();
  if (gain > kLargestFloat) return std::numeric_limits<float>::max();
  return static_cast<float>(gain);
}

std::uint64_t seconds_to_frames(double seconds, std::uint32_t rate) noexcept {
  // NaN is tested on its own because NaN < 0.0 is false.
  const double s = (std::isnan(seconds) || seconds < 0.0) ? 0.0 : seconds;
  return saturate_cast<std::uint64_t>(static_cast<double>(rate) * s);
}

std::uint32_t frames_to_u32(std::uint64_t frames) noexcept {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(frames > kMax ? kMax : frames);
}

std::uint32_t seconds_to_frames_u32(double seconds, std::uint32_t rate) noexcept {
  return frames_to_u32(seconds_to_frames(seconds, rate));
}

}  // namespace mirelon::core
