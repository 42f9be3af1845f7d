#include "core/decode/container_time.h"

#include <limits>

namespace mirelon::core {

std::uint64_t ContainerTime::frames_at(std::uint32_t rate) const noexcept {
  if (tick_den == 0) return ticks;
  // ticks < 2^64, tick_num and rate < 2^32: the product fits in 128 bits.
  using U128 = unsigned __int128;
  const U128 scaled = static_cast<U128>(ticks) * tick_num * rate;
  const U128 rounded = (scaled + tick_den / 2) / tick_den;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  return rounded > kMax ? kMax : static_cast<std::uint64_t>(rounded);
}

}  // namespace mirelon::core
