/*
 * Checks header lookup and the order headers are kept in. Lookup matches a name exactly but in any
 * case, and reads only the first header with that name. When that first value holds a byte outside
 * tab and 0x20–0x7E it answers nothing, even if a later duplicate is usable. add keeps every
 * header in arrival order, with its case as written and duplicates included.
 */
#include "shell/api/headers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace mirelon::shell {
namespace {

// expected is nullopt where find must answer nothing.
struct LookupCase {
  const char* label;
  Headers headers;
  std::string name;
  std::optional<std::string> expected;
};

TEST(Headers, LookupFollowsHttpRules) {
  const std::string high_byte = "intro\x80";
  const LookupCase cases[] = {
      {"exact name", {{"x-clip-id", "intro"}}, "x-clip-id", "intro"},
      {"name in another case", {{"X-Stable-Key", "k1"}}, "x-stable-key", "k1"},
      {"asked in another case", {{"x-stable-key", "k1"}}, "X-STABLE-KEY", "k1"},
      {"absent", {{"x-clip-id", "intro"}}, "x-sample-rate", std::nullopt},
      {"no headers", {}, "x-clip-id", std::nullopt},
      {"prefix of a name", {{"x-stable-key", "k"}}, "x-stable", std::nullopt},
      {"first of duplicates", {{"x-upload-id", "1"}, {"X-Upload-Id", "2"}}, "x-upload-id", "1"},
      {"first unusable, second usable", {{"x-upload-id", "1\n"}, {"x-upload-id", "2"}}, "x-upload-id",
       std::nullopt},
      {"tab and blanks are usable", {{"x-clip-id", "a\tb c"}}, "x-clip-id", "a\tb c"},
      {"printable edges", {{"x-clip-id", " ~"}}, "x-clip-id", " ~"},
      {"empty value is usable", {{"x-clip-id", ""}}, "x-clip-id", ""},
      {"control byte", {{"x-clip-id", "a\x1f"}}, "x-clip-id", std::nullopt},
      {"DEL", {{"x-clip-id", "a\x7f"}}, "x-clip-id", std::nullopt},
      {"byte 0x80 or above", {{"x-clip-id", high_byte}}, "x-clip-id", std::nullopt},
      {"NUL inside", {{"x-clip-id", std::string("a\0b", 3)}}, "x-clip-id", std::nullopt},
      {"other headers around", {{"a", "1"}, {"x-clip-id", "c"}, {"b", "2"}}, "x-clip-id", "c"},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.label);
    // found is a view into c.headers, which stays alive for the whole iteration.
    std::optional<std::string_view> found = c.headers.find(c.name);
    // Presence must match before the value is compared, so a nullopt expected is never
    // dereferenced.
    ASSERT_EQ(found.has_value(), c.expected.has_value());
    if (found) {
      EXPECT_EQ(*found, *c.expected);
    }
  }
}

// add appends without merging, so "B" stays a separate header after "b".
TEST(Headers, KeepsArrivalOrderAndDuplicates) {
  Headers headers;
  headers.add("b", "1");
  headers.add("a", "2");
  headers.add("B", "3");
  const std::vector<Header> expected = {{"b", "1"}, {"a", "2"}, {"B", "3"}};
  // all() gives the stored list: "B" keeps its capital and comes last.
  EXPECT_EQ(headers.all(), expected);
}

}  // namespace
}  // namespace mirelon::shell
