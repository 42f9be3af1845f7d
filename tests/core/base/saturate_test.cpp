/*
 * Tests saturate_cast from floating point to integer types. Values truncate toward zero, values
 * out of range clamp to the type's minimum or maximum, and NaN gives 0.
 */
#include "core/base/saturate.h"

#include <gtest/gtest.h>

#include "tests/support/non_finite.h"

#include <cstdint>
#include <limits>

namespace mirelon::core {
namespace {

using test::kInf;
using test::kNaN;

TEST(SaturateCast, UnsignedSixtyFour) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    double in;
    std::uint64_t out;
  };
  // 18446744073709551616.0 is 2^64, one past the uint64 maximum, so it clamps.
  // 18446744073709549568.0 is 2^64 - 2048, the largest double below 2^64, so it converts exactly.
  const Case cases[] = {
      {0.0, 0},          {-0.0, 0},       {-1.0, 0},        {-1e300, 0},      {kNaN, 0},
      {-kInf, 0},        {kInf, kMax},    {1e300, kMax},    {18446744073709551616.0, kMax},
      {1.9, 1},          {-0.9, 0},       {18446744073709549568.0, 18446744073709549568ull},
  };
  for (const auto& c : cases) EXPECT_EQ(saturate_cast<std::uint64_t>(c.in), c.out) << c.in;
}

TEST(SaturateCast, SignedAndNarrow) {
  EXPECT_EQ(saturate_cast<std::int64_t>(-1e300), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(saturate_cast<std::int64_t>(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturate_cast<std::int64_t>(-2.7), -2);
  EXPECT_EQ(saturate_cast<std::int32_t>(-2147483648.9), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(saturate_cast<std::int32_t>(2147483647.9), 2147483647);
  // 2147483648.0 is 2^31, one above the int32 maximum, and 4294967296.0f on the next line is 2^32.
  // Both clamp to the maximum instead of wrapping.
  EXPECT_EQ(saturate_cast<std::int32_t>(2147483648.0), 2147483647);
  EXPECT_EQ(saturate_cast<std::uint32_t>(4294967296.0f), 4294967295u);
  EXPECT_EQ(saturate_cast<std::uint8_t>(300.0f), 255);
  EXPECT_EQ(saturate_cast<std::int16_t>(-40000.0f), -32768);
  EXPECT_EQ(saturate_cast<std::int16_t>(kNaN), 0);
}

}  // namespace
}  // namespace mirelon::core
