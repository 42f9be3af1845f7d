#pragma once
// The program's own 16 x 16 window icon, in constant data.

#include <cstdint>
#include <span>

namespace mirelon::config {

inline constexpr std::uint32_t kWindowIconSide = 16;

// Any thread. Straight RGBA pixels, rows from the top: 1024 bytes.
std::span<const std::uint8_t> window_icon_pixels() noexcept;

}  // namespace mirelon::config
