#include "core/cache/percent_decode.h"

#include <gtest/gtest.h>

#include <string>

#include "core/cache/stem_cache.h"

namespace mirelon::core {
namespace {

#define R "\xEF\xBF\xBD"  // U+FFFD, the replacement character

TEST(PercentDecode, EscapesAndTheBytesAroundThem) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a%2Fb", "a/b"},
      {"a+b", "a+b"},  // '+' is no space here
      {"%zz", "%zz"},
      {"%%41", "%A"},
      {"%4", "%4"},  // trailing, one digit short
      {"%", "%"},
      {"%2g", "%2g"},
      {"%c3%a9", "\xC3\xA9"},  // lower-case digits
      {"%00x", std::string("\0x", 2)},
      {"plain key.m4a", "plain key.m4a"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

// Ill-formed UTF-8 after decoding: each maximal subpart of a well-formed
// sequence, or each lone byte, becomes one U+FFFD.
TEST(PercentDecode, IllFormedUtf8BecomesOneReplacementPerMaximalSubpart) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"%C3%A9", "\xC3\xA9"},                        // é
      {"%E9", R},                                    // Latin-1 é alone
      {"%FF", R},                                    // never a UTF-8 byte
      {"%E2%82", R},                                 // truncated three-byte sequence
      {"%E2%82%41", R "A"},                          // broken by an ASCII byte
      {"%F1%80%80%E9", R R},                         // a prefix, then a lone lead
      {"%F0%90%80", R},                              // truncated four-byte sequence
      {"%F0%80%80", R R R},                          // overlong: F0 needs 90..BF next
      {"%E0%9F%80", R R R},                          // overlong three-byte form
      {"%C0%AF", R R},                               // C0 never leads
      {"%ED%A0%80", R R R},                          // a surrogate
      {"%F4%90%80%80", R R R R},                     // above U+10FFFF
      {"%F0%9F%8E%B5", "\xF0\x9F\x8E\xB5"},          // a four-byte character passes
      {"%EF%BF%BD", R},                              // U+FFFD itself passes
      {"%61%F1%80%80%E1%80%C2b%80c%80%BFd",          // the Unicode standard's example
       "a" R R R "b" R "c" R R "d"},
      {"\xC3", R},  // raw ill-formed bytes are replaced too
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

#undef R

TEST(StemCacheKey, TextBeforeTheFirstQuestionMark) {
  struct Case {
    std::string_view url;
    std::string_view key;
  };
  const Case cases[] = {
      {"https://cdn.example/a/Song.m4a?sig=1&t=2", "https://cdn.example/a/Song.m4a"},
      {"https://cdn.example/a/Song.m4a", "https://cdn.example/a/Song.m4a"},
      {"a?b?c", "a"},
      {"?only-a-query", ""},
      {"https://cdn.example/a.m4a#part?x", "https://cdn.example/a.m4a#part"},  // '#' stays
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(stem_cache_key(c.url), c.key) << c.url;
}

}  // namespace
}  // namespace mirelon::core
