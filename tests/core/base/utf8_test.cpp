#include "core/base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace mirelon::core {
namespace {

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

std::string fffd(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += kFffd;
  return out;
}

TEST(Utf8, ValidTextIsKept) {
  for (const std::string_view text : {"", "plain ascii", "Gr\xC3\xBC\xC3\x9F" "e", "\xE2\x82\xAC 5",
                                      "\xF0\x9F\x8E\xB8 guitar", "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF"}) {
    EXPECT_TRUE(is_valid_utf8(text)) << text;
    EXPECT_EQ(to_valid_utf8(text), text);
  }
  EXPECT_EQ(to_valid_utf8(std::string_view("a\0b", 3)), std::string("a\0b", 3));
}

// Each maximal ill-formed subsequence becomes one U+FFFD.
TEST(Utf8, IllFormedSequencesAreReplaced) {
  struct Case {
    std::string_view input;
    std::string expected;
  };
  const Case cases[] = {
      {"a\xC3", "a" + fffd(1)},                      // truncated at the end
      {"\xF0\x9F\x8E", fffd(1)},                     // truncated four-byte sequence
      {"\xE2\x82" "A", fffd(1) + "A"},               // truncated before ASCII
      {"\xC0\xAF", fffd(2)},                         // overlong: neither byte can start
      {"\xE0\x80\xAF", fffd(3)},                     // overlong three-byte
      {"\xED\xA0\x80", fffd(3)},                     // surrogate
      {"\xF4\x90\x80\x80", fffd(4)},                 // above U+10FFFF
      {"\xF5\x80", fffd(2)},                         // no such lead byte
      {"\x80\xBF x", fffd(2) + " x"},                // stray continuations
      {"ok\xFF\xC3\xA9", "ok" + fffd(1) + "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(is_valid_utf8(c.input));
    EXPECT_EQ(to_valid_utf8(c.input), c.expected);
  }
}

// A cut after n characters falls between sequences, each ill-formed one
// counting as the one U+FFFD it becomes.
TEST(Utf8, PrefixSizeCountsCharacters) {
  struct Case {
    std::string_view text;
    std::size_t characters;
    std::size_t size;
  };
  const Case cases[] = {
      {"", 3, 0},
      {"abc", 0, 0},
      {"abc", 2, 2},
      {"abc", 9, 3},
      {"\xC3\xA9\xC3\xA9", 1, 2},
      {"\xF0\x9F\x8E\xB8!", 1, 4},
      {"\xE2\x82" "A", 1, 2},      // truncated before ASCII: one character
      {"\xC0\xAF" "x", 2, 2},      // two bytes that start nothing: two characters
      {"\xF0\x9F\x8E", 1, 3},      // cut short by the end
      {"\xF4\x90\x80\x80", 1, 1},  // above U+10FFFF: each byte one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_prefix_size(c.text, c.characters), c.size) << c.text << " " << c.characters;
    EXPECT_EQ(to_valid_utf8(c.text.substr(0, c.size)) + to_valid_utf8(c.text.substr(c.size)), to_valid_utf8(c.text))
        << c.text;
  }
}

}  // namespace
}  // namespace mirelon::core
