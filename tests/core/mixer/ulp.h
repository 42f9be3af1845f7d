#pragma once
// Float comparisons for results whose arithmetic is not exact.

#include <cmath>
#include <limits>

namespace mirelon::core::test {

// True when `actual` is `expected` or one of its two float neighbours.
inline bool within_one_ulp(float actual, float expected) {
  return actual == expected || actual == std::nextafter(expected, std::numeric_limits<float>::infinity()) ||
         actual == std::nextafter(expected, -std::numeric_limits<float>::infinity());
}

}  // namespace mirelon::core::test
