#pragma once
// Frame arithmetic that saturates instead of wrapping: a song position near
// the top of the 64-bit range must stay there, never wrap to frame 0.

#include <cstdint>
#include <limits>

namespace mirelon::core {

inline std::uint64_t saturating_add(std::uint64_t frame, std::uint64_t frames) noexcept {
  const std::uint64_t sum = frame + frames;
  return sum < frame ? std::numeric_limits<std::uint64_t>::max() : sum;
}

inline std::int64_t saturating_signed(std::uint64_t frame) noexcept {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(frame > kMax ? kMax : frame);
}

// The click's beat clock during a pre-roll: position - frames_left, negative
// before frame 0, saturated to the signed 64-bit range.
inline std::int64_t pre_roll_clock(std::uint64_t position, std::uint64_t frames_left) noexcept {
  const __int128 clock = static_cast<__int128>(position) - static_cast<__int128>(frames_left);
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  if (clock < kMin) return kMin;
  if (clock > kMax) return kMax;
  return static_cast<std::int64_t>(clock);
}

}  // namespace mirelon::core
