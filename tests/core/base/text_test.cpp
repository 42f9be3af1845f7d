#include "core/base/text.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace mirelon::core
