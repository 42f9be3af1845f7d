#pragma once
// The unit rules of the command boundary: decibels to linear gain, seconds to
// frames at the output rate.

#include <cstdint>

namespace mirelon::core {

// Levels at or below this are silence.
inline constexpr double kSilenceDb = -100.0;

// 10^(db / 20) computed in 64-bit and stored as a 32-bit float; 0 for
// db <= -100 or a value that is not finite; saturates at the largest finite
// float instead of becoming infinite.
float db_to_gain(double db) noexcept;

// The one rule for seconds to frames: negative and NaN seconds count as 0; the
// product rate x seconds in 64-bit floats is truncated toward zero and
// saturated at the largest u64.
std::uint64_t seconds_to_frames(double seconds, std::uint32_t rate) noexcept;

// A frame count that travels in a 32-bit field (fade and crossfade lengths).
// Saturates at the largest u32: a very long fade must never become a short one.
std::uint32_t frames_to_u32(std::uint64_t frames) noexcept;

// seconds_to_frames, then frames_to_u32.
std::uint32_t seconds_to_frames_u32(double seconds, std::uint32_t rate) noexcept;

}  // namespace mirelon::core
