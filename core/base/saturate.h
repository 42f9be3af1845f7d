#pragma once
// Float to integer conversions that never invoke undefined behaviour: NaN
// becomes 0, values beyond the target's range become its nearest bound, and
// everything else is truncated toward zero. Every such conversion in the
// project goes through saturate_cast.

#include <cmath>
#include <concepts>
#include <limits>

namespace mirelon::core {

template <std::integral I, std::floating_point F>
constexpr I saturate_cast(F value) noexcept {
  using Limits = std::numeric_limits<I>;
  if (value != value) return 0;  // NaN
  // 2^digits is the first value past the range; it is exact in every float type.
  const F upper = std::ldexp(F{1}, Limits::digits);
  if (value >= upper) return Limits::max();
  if constexpr (std::is_signed_v<I>) {
    if (value <= -upper) return Limits::min();
  } else {
    if (value <= F{0}) return 0;
  }
  return static_cast<I>(value);
}

}  // namespace mirelon::core
