#pragma once
// A length or an offset as a container states it, kept in the container's
// own units until the stem's rate is final (a decoder may still change it).

#include <cstdint>

namespace mirelon::core {

struct ContainerTime {
  std::uint64_t ticks = 0;
  // Each tick lasts tick_num / tick_den seconds; tick_den 0 means the ticks
  // already count frames of the stem's rate.
  std::uint64_t tick_num = 1;
  std::uint64_t tick_den = 0;

  static ContainerTime frames(std::uint64_t count) noexcept { return {count, 1, 0}; }

  // The time in frames of `rate`, rounded to nearest and saturated at the
  // largest u64.
  std::uint64_t frames_at(std::uint32_t rate) const noexcept;
};

}  // namespace mirelon::core
