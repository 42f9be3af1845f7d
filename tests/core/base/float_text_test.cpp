/*
 * Checks that float_as_json_number turns a float into the double of the decimal it stands for, so
 * 0.1f gives the double 0.1 and not the float's binary value widened. It also checks that the
 * result reads back as the same float and that NaN and infinity pass through.
 */
#include "core/base/float_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mirelon::core {
namespace {

TEST(FloatAsJsonNumber, WritesTheDecimalTheFloatStandsFor) {
  struct Case {
    float in;
    double out;
  };
  const Case cases[] = {
      {0.1f, 0.1}, {0.0f, 0.0}, {-0.5f, -0.5}, {1.0f, 1.0}, {0.99999994f, 0.99999994}, {3.4028235e38f, 3.4028235e38},
  };
  for (const auto& c : cases) EXPECT_EQ(float_as_json_number(c.in), c.out) << c.in;
  // Read back as a float, it is the same float.
  for (float v : {0.1f, 1e-30f, 123.456f, -7.7e-5f}) EXPECT_EQ(static_cast<float>(float_as_json_number(v)), v);
  EXPECT_TRUE(std::isnan(float_as_json_number(std::numeric_limits<float>::quiet_NaN())));
  EXPECT_TRUE(std::isinf(float_as_json_number(std::numeric_limits<float>::infinity())));
}

}  // namespace
}  // namespace mirelon::core
