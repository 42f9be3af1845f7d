#pragma once
// The non-finite doubles that tests feed wherever outside numbers arrive.

#include <limits>

namespace mirelon::test {

inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace mirelon::test
