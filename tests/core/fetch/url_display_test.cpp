#include "core/fetch/url_display.h"

#include <gtest/gtest.h>

namespace mirelon::core {
namespace {

TEST(UrlForDisplay, DropsQueryAndUserInformation) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://cdn.example.com/s/a.m4a?X-Amz-Signature=abc", "https://cdn.example.com/s/a.m4a"},
      {"https://user:secret@cdn.example.com/a.m4a", "https://cdn.example.com/a.m4a"},
      {"https://user:p@ss@host:8443/a.m4a?token=1", "https://host:8443/a.m4a"},
      {"https://token@host#frag", "https://host#frag"},
      {"https://host?user@elsewhere", "https://host"},
      {"user:pw@host/a.m4a", "host/a.m4a"},
      // An '@' after the authority is part of the path, not user information.
      {"https://host/path@notuser/a.m4a", "https://host/path@notuser/a.m4a"},
      {"https://host/a.m4a#x@y", "https://host/a.m4a#x@y"},
      {"not a url", "not a url"},
      {"", ""},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(url_for_display(url), shown) << url;
}

}  // namespace
}  // namespace mirelon::core
