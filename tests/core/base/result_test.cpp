/*
 * Tests Result, which holds either a value or an error made by fail(). ok() tells which one it
 * holds, * and value() give the value, and error() gives the error. The error type has a text
 * field by default and may be any type, such as an enum. Status holds no value and is ok when
 * default-built.
 */
#include "core/base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace mirelon::core {
namespace {

Result<int> parse_positive(int v) {
  if (v <= 0) return fail("not positive");
  return v;
}

TEST(Result, CarriesValueOrError) {
  const auto good = parse_positive(3);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 3);
  const auto bad = parse_positive(-1);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text, "not positive");
}

// A std::string value and fail() on the same text must not look alike: only the fail() form is an
// error.
TEST(Result, StringValueIsNotMistakenForAnError) {
  Result<std::string> value = std::string("text");
  Result<std::string> error = fail("text");
  EXPECT_TRUE(value.ok());
  EXPECT_FALSE(error.ok());
}

TEST(Result, MoveOnlyValuesAndCustomErrors) {
  enum class Why { Cancelled, Full };
  Result<std::unique_ptr<int>, Why> owned = std::make_unique<int>(7);
  ASSERT_TRUE(owned.ok());
  auto p = std::move(owned).value();
  EXPECT_EQ(*p, 7);
  Result<std::unique_ptr<int>, Why> why = fail(Why::Full);
  EXPECT_EQ(why.error(), Why::Full);
}

TEST(Result, VoidStatus) {
  Status fine;
  EXPECT_TRUE(fine.ok());
  Status broken = fail("broken");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().text, "broken");
}

}  // namespace
}  // namespace mirelon::core
