// Which requests count as the page bridge's calls: the addresses the
// navigation policy refuses, and the header only the bridge sets.
#include "shell/gtk/call_requests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirelon::shell::gtk {
namespace {

TEST(CallRequests, NavigationsToTheCommandPathAreKnownWhateverTheirHostOrQuery) {
  struct Case {
    std::string uri;
    bool call;
  };
  const std::vector<Case> cases = {
      {"mirelon://localhost/__mirelon_call__/desktop_login", true},
      {"mirelon://localhost/__mirelon_call__/plugin%3Aapp%7Cversion", true},
      {"mirelon://localhost/__mirelon_call__/", true},
      {"mirelon://localhost/__mirelon_call__/native_play?x=1#y", true},
      // The scheme handler serves the command path under any host.
      {"mirelon://elsewhere/__mirelon_call__/desktop_login", true},
      {"mirelon://localhost:8080/__mirelon_call__/desktop_login", true},
      {"MIRELON://localhost/__mirelon_call__/desktop_login", true},
      {"mirelon:/__mirelon_call__/desktop_login", true},
      {"mirelon:///__mirelon_call__/desktop_login", true},
      // Pages and files, and look-alikes the handler serves as files.
      {"mirelon://localhost/index.html", false},
      {"mirelon://localhost/", false},
      {"mirelon://localhost", false},
      {"mirelon://localhost/__mirelon_call__", false},
      {"mirelon://localhost/x/__mirelon_call__/desktop_login", false},
      {"mirelon://localhost/%5F%5Fmirelon_call__/desktop_login", false},
      {"mirelon://localhost/index.html?next=/__mirelon_call__/desktop_login", false},
      {"mirelon://localhost/index.html#/__mirelon_call__/desktop_login", false},
      {"mirelon:__mirelon_call__/desktop_login", false},
      {"mirelonx://localhost/__mirelon_call__/desktop_login", false},
      {"https://example.org/__mirelon_call__/desktop_login", false},
      {"about:blank", false},
      {"", false},
      {"not a uri", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_call_address(c.uri), c.call) << c.uri;
}

TEST(CallRequests, OnlyTheBridgesBodyKindMakesACall) {
  EXPECT_EQ(call_body_kind(Headers{{"x-mirelon-body", "json"}}).value(), CallBody::Json);
  EXPECT_EQ(call_body_kind(Headers{{"X-Mirelon-Body", "raw"}, {"x-stable-key", "k"}}).value(), CallBody::Raw);
  // What a form post or a fetch without the bridge sends.
  const std::vector<Headers> refused = {
      Headers{},
      Headers{{"content-type", "text/plain"}},
      Headers{{"x-mirelon-body", ""}},
      Headers{{"x-mirelon-body", "JSON"}},
      Headers{{"x-mirelon-body", "json "}},
      Headers{{"x-mirelon-body", "form"}},
      Headers{{"x-mirelon-body", "json\x01"}},
  };
  for (const Headers& headers : refused) {
    const core::Result<CallBody> kind = call_body_kind(headers);
    ASSERT_FALSE(kind.ok());
    EXPECT_EQ(kind.error().text, kNotFromBridgeText);
  }
}

}  // namespace
}  // namespace mirelon::shell::gtk
