/*
 * Tests two text helpers used in diagnostics. escape_for_log turns control bytes, DEL and
 * backslashes into visible escapes and leaves UTF-8 as it is. quoted_part keeps at most 200
 * characters of a value and appends an ellipsis when anything was cut; it counts characters after
 * each ill-formed sequence has become one U+FFFD.
 */
#include "core/base/text.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace mirelon::core {
namespace {

TEST(EscapeForLog, ControlBytesCannotStartALine) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain key.m4a", "plain key.m4a"},
      {"a\nb", "a\\nb"},
      {"a\r\n[native-audio] forged", "a\\r\\n[native-audio] forged"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x1b[31m", "\\x1b[31m"},
      {"del\x7f", "del\\x7f"},
      {"back\\slash", "back\\\\slash"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},  // UTF-8 passes through
  };
  for (const auto& c : cases) EXPECT_EQ(escape_for_log(c.in), c.out);
}

std::string repeat(std::string_view text, std::size_t count) {
  std::string out;
  out.reserve(text.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += text;
  return out;
}

TEST(QuotedPart, AtMostTwoHundredCharactersThenAnEllipsis) {
  constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
  constexpr std::string_view kFffd = "\xEF\xBF\xBD";
  const std::string e_acute = "\xC3\xA9";
  const std::string guitar = "\xF0\x9F\x8E\xB8";
  struct Case {
    std::string label;
    std::string value;
    std::string quoted;
  };
  // In "four-byte at the cut", 199 'a's plus one guitar make exactly 200 characters, so the second
  // guitar is dropped whole. In "one byte into the 201st", the two stray bytes past the cut are
  // not emitted, not even as U+FFFD.
  const Case cases[] = {
      {"empty", "", ""},
      {"short", "abc", "abc"},
      {"exactly 200", std::string(200, 'a'), std::string(200, 'a')},
      {"201", std::string(201, 'a'), std::string(200, 'a') + std::string(kEllipsis)},
      // Characters, not bytes: 200 two-byte and four-byte characters fit.
      {"200 two-byte", repeat(e_acute, 200), repeat(e_acute, 200)},
      {"201 two-byte", repeat(e_acute, 201), repeat(e_acute, 200) + std::string(kEllipsis)},
      {"four-byte at the cut", std::string(199, 'a') + guitar + guitar,
       std::string(199, 'a') + guitar + std::string(kEllipsis)},
      {"one byte into the 201st", std::string(200, 'a') + "\xF0\x9F",
       std::string(200, 'a') + std::string(kEllipsis)},
      // An ill-formed sequence is the one U+FFFD it becomes; one cut short
      // by the end is still one.
      {"ill-formed", "a\xC3(\xF0\x9F\x8E", "a" + std::string(kFffd) + "(" + std::string(kFffd)},
      {"ill-formed at the cut", std::string(199, 'a') + "\xE2\x82" + "bc",
       std::string(199, 'a') + std::string(kFffd) + std::string(kEllipsis)},
      {"100 MB", std::string(100u << 20, 'x'), std::string(200, 'x') + std::string(kEllipsis)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(quoted_part(c.value), c.quoted);
  }
}

// A value of a gibibyte of which only the first page can be read: anything
// that copied, checked or counted the whole value would fault.
TEST(QuotedPart, ReadsNoFurtherThanTheCut) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t claimed = std::size_t{1} << 30;
  // Reserves 1 GiB of address space with no access and no swap backing. Only the first page is
  // then made readable, so any read beyond it by quoted_part stops the test with a memory fault.
  void* region = mmap(nullptr, claimed, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  ASSERT_EQ(mprotect(region, page, PROT_READ | PROT_WRITE), 0);
  auto* bytes = static_cast<char*>(region);
  // Fills the page with a repeating alphabet so that the 200 expected bytes are known.
  for (std::size_t i = 0; i < page; ++i) bytes[i] = static_cast<char>('a' + i % 26);
  const std::string quoted = quoted_part(std::string_view(bytes, claimed));
  EXPECT_EQ(quoted, std::string(bytes, 200) + "\xE2\x80\xA6");
  munmap(region, claimed);
}

}  // namespace
}  // namespace mirelon::core
