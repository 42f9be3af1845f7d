// The page-data fallback, as tables (the new-window handler: link_opener_test).
#include "desktop/web_view_hooks.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace mirelon::desktop {
namespace {

// A 200 HTML answer with a Content-Security-Policy header, the shape the fallback may rewrite;
// each row then sets its own content type.
shell::AssetResponse html_fallback() {
  shell::AssetResponse response;
  response.status = 200;
  response.content_type = "text/html";
  response.headers = {{"Content-Security-Policy", "default-src 'self'"}};
  const std::string page = "<!doctype html><title>fallback</title>";
  response.body.assign(page.begin(), page.end());
  return response;
}

std::string body_of(const shell::AssetResponse& response) {
  return std::string(response.body.begin(), response.body.end());
}

struct FallbackRow {
  std::string uri;
  std::optional<std::string> content_type;  // none: empty
  std::optional<std::string> page;          // none: left unchanged
};

// The expected page is the URI cut at its first "?" or "#", without scheme and host, with the
// trailing "/q-data.json" removed; escapes stay as they are. Only lowercase text/html, with or
// without parameters, is rewritten. A path holding a quote or a backslash, another file name, or
// "q-data.json" not standing as its own segment is left as it was.
TEST(PageDataFallback, RewritesOnlyTheHtmlAnswersOfPageDataRequests) {
  const std::vector<FallbackRow> rows = {
      {"mirelon://localhost/library/q-data.json", "text/html; charset=utf-8", "/library"},
      {"mirelon://localhost/q-data.json", "text/html", "/"},
      {"mirelon://localhost/song/abc/q-data.json?x=1#top", "text/html", "/song/abc"},
      {"mirelon://localhost/song/abc/q-data.json#frag?x", "text/html", "/song/abc"},
      {"mirelon://localhost/caf%C3%A9/q-data.json", "text/html", "/caf%C3%A9"},
      {"/plain/q-data.json", "text/html", "/plain"},
      {"mirelon://localhost/library/q-data.json", "application/json", std::nullopt},
      {"mirelon://localhost/library/q-data.json", std::nullopt, std::nullopt},
      {"mirelon://localhost/library/q-data.json", "", std::nullopt},
      {"mirelon://localhost/library/q-data.json", "TEXT/HTML", std::nullopt},
      {"mirelon://localhost/library/q-data.json", "text/html\x7f", std::nullopt},
      {"mirelon://localhost/a\"b/q-data.json", "text/html", std::nullopt},
      {"mirelon://localhost/a\\b/q-data.json", "text/html", std::nullopt},
      {"mirelon://localhost/library/index.html", "text/html", std::nullopt},
      {"mirelon://localhost/library/q-data.json.map", "text/html", std::nullopt},
      {"mirelon://localhost/libraryq-data.json", "text/html", std::nullopt},
  };
  for (const FallbackRow& row : rows) {
    SCOPED_TRACE(row.uri + " / " + row.content_type.value_or("(none)"));
    shell::AssetResponse response = html_fallback();
    // An absent content type is tested as the empty string.
    response.content_type = row.content_type.value_or("");
    // A copy taken before the call, so rows left unchanged can compare body, type and headers with
    // it.
    const shell::AssetResponse before = response;
    serve_page_data_fallback(row.uri, response);
    if (!row.page) {
      EXPECT_EQ(body_of(response), body_of(before));
      EXPECT_EQ(response.content_type, before.content_type);
      EXPECT_EQ(response.headers.all(), before.headers.all());
      continue;
    }
    // The page goes into a fixed record as the fourth entry of _objs. The status stays 200, the
    // type becomes JSON, and the headers are kept.
    EXPECT_EQ(body_of(response), R"({"_entry":"4","_objs":[{},"\u0001",200,")" + *row.page +
                                     R"(",{"loaders":"0","action":"1","status":"2","href":"3"}]})");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.content_type, "application/json");
    EXPECT_EQ(response.headers.all(), before.headers.all());
  }
}

TEST(PageDataFallback, TheBodyIsValidJsonWithTheControlCharacter) {
  const nlohmann::json record = nlohmann::json::parse(page_data_fallback_body("/library"));
  EXPECT_EQ(record["_objs"][1], "\x01");
  EXPECT_EQ(record["_objs"][2], 200);
  EXPECT_EQ(record["_objs"][3], "/library");
  EXPECT_EQ(record["_objs"][4]["href"], "3");
}

}  // namespace
}  // namespace mirelon::desktop
