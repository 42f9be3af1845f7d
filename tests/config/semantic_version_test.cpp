// Semantic versions: what parses, and how versions order.

#include <gtest/gtest.h>

#include "config/semantic_version.h"

namespace mirelon::config {
namespace {

// Checks SemanticVersion parsing and ordering. v parses a test string or throws with the parse
// error's text, so a bad literal in a test fails with that message.
SemanticVersion v(std::string_view text) {
  core::Result<SemanticVersion> parsed = SemanticVersion::parse(text);
  if (!parsed) throw std::runtime_error(parsed.error().text);
  return std::move(*parsed);
}

TEST(SemanticVersion, ParsesVersionsAndRefusesTheRest) {
  EXPECT_EQ(v("0.7.3"), (SemanticVersion{0, 7, 3, {}, {}}));
  EXPECT_EQ(v("1.0.0-rc.1+build.5"), (SemanticVersion{1, 0, 0, {"rc", "1"}, {"build", "5"}}));
  // The largest 64-bit value parses; one more is refused below.
  EXPECT_EQ(v("18446744073709551615.0.0").major, 18446744073709551615ULL);
  for (std::string_view good : {"0.7.3", "1.0.0-alpha", "1.0.0-0.3.7", "1.0.0-x.7.z.92",
                                "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85", "1.0.0+001"}) {
    const core::Result<SemanticVersion> parsed = SemanticVersion::parse(good);
    ASSERT_TRUE(parsed.ok()) << good;
    // text() gives back each accepted string exactly, including leading zeros in build metadata.
    EXPECT_EQ(parsed->text(), good);
  }
  for (std::string_view bad : {"", "0.7", "0.7.3.1", "07.3.1", "0.07.1", "0.7.03", "0.7.3-",
                               "0.7.3+", "0.7.3-a..b", "0.7.3-01", "0.7.3-a_b", "a.b.c", "v0.7.3",
                               " 0.7.3", "0.7.3 ", "18446744073709551616.0.0", "-1.0.0", "1..0"}) {
    const core::Result<SemanticVersion> parsed = SemanticVersion::parse(bad);
    ASSERT_FALSE(parsed.ok()) << bad;
    // Every refusal carries the same message, naming the input as given.
    EXPECT_EQ(parsed.error().text, "invalid version " + std::string(bad));
  }
}

TEST(SemanticVersion, OrdersByPrecedence) {
  // Each is older than the next.
  const std::string_view ascending[] = {
      "0.7.3",       "0.7.10",      "0.8.0",        "0.10.0",      "1.0.0-alpha",
      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
      "1.0.0-rc.1",  "1.0.0",       "2.0.0",        "10.0.0",
  };
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    // The list covers numeric order (0.7.10 after 0.7.3), prerelease before release, numeric
    // identifiers compared as numbers (beta.2 before beta.11), and shorter identifier lists first.
    EXPECT_TRUE(compare_precedence(v(ascending[i]), v(ascending[i + 1])) < 0)
        << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(v(ascending[i + 1]), v(ascending[i]));
  }
  // Build metadata has no precedence, and only breaks ties.
  EXPECT_TRUE(compare_precedence(v("1.0.0+a"), v("1.0.0+b")) == 0);
  // The operators fall back on build metadata when precedence ties, so these two are ordered and
  // unequal.
  EXPECT_LT(v("1.0.0+a"), v("1.0.0+b"));
  EXPECT_NE(v("1.0.0+a"), v("1.0.0"));
}

}  // namespace
}  // namespace mirelon::config
