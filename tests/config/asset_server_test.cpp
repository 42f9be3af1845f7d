// The asset protocol over the fixture's table: which file answers a
// request, and the response the scheme handler sends.

#include <gtest/gtest.h>

#include <regex>

#include "config/assets/asset_server.h"
#include "config/assets/embedded_web.h"
#include "tests/config/web_mini.h"

namespace mirelon::config {
namespace {

// Every request must resolve to some file: known paths are served as such, a directory path gets
// its index.html, "/404" gets "/404.html", and anything else, including wrong case or "..", falls
// back to "/index.html".
TEST(AssetResolution, RequestsResolveToTheFileTheRoutesExpect) {
  const AssetProvider assets(embedded_web());
  const struct {
    std::string_view request;
    std::string_view served;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/library", "/library/index.html"},
      {"/library/", "/library/index.html"},
      {"/library/index.html", "/library/index.html"},
      {"/404", "/404.html"},
      {"/setlist/abc", "/index.html"},
      {"/library/q-data.json", "/library/q-data.json"},
      {"/q-data.json", "/q-data.json"},
      {"/song/abc/q-data.json", "/index.html"},
      {"/Library/index.html", "/index.html"},
      {"/silence.mp3", "/silence.mp3"},
      {"/api/health", "/api/health"},
      // Query and fragment are no part of the path.
      {"/library?tab=songs#top", "/library/index.html"},
      {"/app.js?v=2", "/app.js"},
      {"/?x=1", "/index.html"},
      {"/#/mixer", "/index.html"},
      // Percent-decoding comes before the path is split.
      {"/%61pp.js", "/app.js"},
      {"/library%2Findex.html", "/library/index.html"},
      {"/%FF%FE", "/index.html"},
      {"/%zz", "/index.html"},
      {"/names/%C3%A9%20%5Bq%5D%20100%25.txt", "/names/\u00e9 [q] 100%.txt"},
      {"/names/%C3%A9 [q] 100%25.txt", "/names/\u00e9 [q] 100%.txt"},
      {"/names/%E9%20%5Bq%5D%20100%25.txt", "/index.html"},
      // Empty and "." components vanish; ".." names no file.
      {"/library//index.html", "/library/index.html"},
      {"/./app.js", "/app.js"},
      {"/build/../app.js", "/index.html"},
      {"//", "/index.html"},
      // The whole URL of the asset origin serves as its path.
      {"mirelon://localhost", "/index.html"},
      {"mirelon://localhost/library?x", "/library/index.html"},
      {"mirelon://localhost/app.js#f", "/app.js"},
      // The command transport's path holds no file.
      {"/__mirelon_ipc/native_play", "/index.html"},
  };
  // Percent escapes are decoded as UTF-8: "%E9" alone is no valid UTF-8 and falls back, while the
  // two-byte "%C3%A9" names the file with é; raw spaces and brackets pass unchanged.
  for (const auto& c : cases) {
    const AssetFile* file = resolve_request(assets, c.request);
    // ASSERT stops the test at the first request that resolves to nothing, since file would be
    // null below.
    ASSERT_NE(file, nullptr) << c.request;
    EXPECT_EQ(file->path, c.served) << c.request;
  }
}

TEST(AssetResolution, ATableWithoutAnIndexPageResolvesNothing) {
  // With no files there is no /index.html to fall back on, so resolution gives null and serving
  // answers 404.
  const AssetProvider assets(AssetTable{});
  EXPECT_EQ(resolve_request(assets, "/"), nullptr);
  EXPECT_EQ(serve_asset(assets, ContentSecurityPolicy{}, "/").status, 404);
}

// Copies the response's byte body into a string for regex and text comparisons.
std::string body_text(const shell::AssetResponse& r) { return {r.body.begin(), r.body.end()}; }

// Returns the sources of the first script-src directive in the response's policy header, or an
// empty list when the header or directive is absent.
std::vector<std::string> script_src(const shell::AssetResponse& r) {
  const std::optional<std::string_view> header = r.headers.find("Content-Security-Policy");
  if (!header) return {};
  const ContentSecurityPolicy policy = ContentSecurityPolicy::parse(*header);
  for (const CspDirective& d : policy.directives())
    if (d.name == "script-src") return d.sources;
  return {};
}

// Joins the lists in order, keeping duplicates.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> lists) {
  std::vector<std::string> out;
  for (const auto& l : lists) out.insert(out.end(), l.begin(), l.end());
  return out;
}

TEST(AssetServer, PagesCarryThePolicyWithTheSourcesOfTheFileServed) {
  const AssetProvider assets(embedded_web());
  const ContentSecurityPolicy policy = ContentSecurityPolicy::parse(configured_policy_text());
  // The script files' sources, appended to every page in this order; kAppJsSource appears twice,
  // so duplicates are kept rather than merged.
  const std::vector<std::string> global = {fixture::kAppJsSource, fixture::kAppJsSource,
                                           fixture::kMeterJsSource};
  // The sources the configured policy itself lists for script-src, which come first.
  const std::vector<std::string> head = {"'self'", "'wasm-unsafe-eval'"};
  const struct {
    std::string_view request;
    std::vector<std::string> script_src;
  } cases[] = {
      {"/404.html", concat({head, global})},
      {"/index.html", concat({head, global, fixture::kIndexSources})},
      {"/library/", concat({head, global, fixture::kLibrarySources})},
      // Served /index.html, so /index.html's sources, whatever was asked.
      {"/setlist/abc", concat({head, global, fixture::kIndexSources})},
      {"/library/nowhere", concat({head, global, fixture::kIndexSources})},
  };
  // A page's script-src is the configured head, then the shared script sources, then the sources
  // of the page actually served; it never gains 'unsafe-inline' or kMeterJsStoredSource.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const shell::AssetResponse r = serve_asset(assets, policy, c.request);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "text/html");
    const std::vector<std::string> sources = script_src(r);
    EXPECT_EQ(sources, c.script_src);
    EXPECT_EQ(std::count(sources.begin(), sources.end(), "'unsafe-inline'"), 0);
    EXPECT_EQ(std::count(sources.begin(), sources.end(), fixture::kMeterJsStoredSource), 0);
  }
}

TEST(AssetServer, EachPageResponseGetsAFreshStyleNonceEqualInPageAndHeader) {
  const AssetProvider assets(embedded_web());
  const ContentSecurityPolicy policy = ContentSecurityPolicy::parse(configured_policy_text());
  const std::regex in_page(R"re(<style nonce="([0-9]+)">)re");
  const std::regex in_header(R"re(style-src 'self' 'unsafe-inline' 'nonce-([0-9]+)'(;|$))re");
  // Three responses for the same page must yield three different nonces, each digits only and
  // identical in the style tag and the header, with the page's placeholder replaced.
  std::set<std::string> nonces;
  for (int i = 0; i < 3; ++i) {
    const shell::AssetResponse r = serve_asset(assets, policy, "/index.html");
    const std::string page = body_text(r);
    const std::string header(*r.headers.find("Content-Security-Policy"));
    std::smatch page_match, header_match;
    // If either match fails the test stops here, before the empty match groups are compared.
    ASSERT_TRUE(std::regex_search(page, page_match, in_page)) << page;
    ASSERT_TRUE(std::regex_search(header, header_match, in_header)) << header;
    EXPECT_EQ(page_match[1], header_match[1]);
    EXPECT_EQ(page.find("__MIRELON_STYLE_NONCE__"), std::string::npos);
    nonces.insert(page_match[1]);
  }
  EXPECT_EQ(nonces.size(), 3u);
}

// The configured policy with "script-src" as a page without inline
// scripts has it: the script files' sources.
std::string policy_with_global_sources() {
  // Only valid if the configured text contains head; the EXPECT reports a missing head, and the
  // early return avoids inserting at a position computed from npos.
  std::string text = configured_policy_text();
  const std::string head = "script-src 'self' 'wasm-unsafe-eval'";
  const std::size_t at = text.find(head);
  EXPECT_NE(at, std::string::npos) << text;
  if (at == std::string::npos) return text;
  // Each source gets a leading space so the directive stays space-separated.
  text.insert(at + head.size(),
              " " + fixture::kAppJsSource + " " + fixture::kAppJsSource + " " + fixture::kMeterJsSource);
  return text;
}

// The whole header of a page without inline scripts: the same sources, and
// its style nonce.
TEST(AssetServer, APageHeaderIsThePolicyWithItsSourcesAndNonces) {
  const AssetProvider assets(embedded_web());
  const ContentSecurityPolicy policy = ContentSecurityPolicy::parse(configured_policy_text());
  // /404.html has no page-specific script sources, so its header differs from the policy only by
  // the shared sources and the style nonce.
  const shell::AssetResponse r = serve_asset(assets, policy, "/404.html");
  const std::string page = body_text(r);
  std::smatch nonce;
  ASSERT_TRUE(std::regex_search(page, nonce, std::regex(R"re(<style nonce="([0-9]+)">)re"))) << page;
  std::string expected = policy_with_global_sources();
  const std::string style = "style-src 'self' 'unsafe-inline'";
  // The nonce taken from the page body goes right after "style-src 'self' 'unsafe-inline'", e.g.
  // nonce 123 adds " 'nonce-123'" there.
  expected.insert(expected.find(style) + style.size(), " 'nonce-" + nonce[1].str() + "'");
  EXPECT_EQ(r.headers.find("Content-Security-Policy"), expected);
}

// A file that is no page of the front end comes with its own bytes. Where
// script could run, it carries the policy with the script files' sources
// and no nonce: its inline scripts and eval are refused. Any other file
// carries no policy at all.
TEST(AssetServer, OtherFilesCarryThePolicyWhereScriptCanRunAndTheirOwnBytes) {
  const AssetProvider assets(embedded_web());
  const ContentSecurityPolicy policy = ContentSecurityPolicy::parse(configured_policy_text());
  const struct {
    std::string_view request;
    std::string_view type;
    bool policy;
  } cases[] = {
      {"/inline.htm", "text/html", true},
      {"/inline.svg", "image/svg+xml", true},
      {"/icon.svg", "image/svg+xml", true},
      {"/feed.xml", "application/xml", true},
      // Not served as XHTML, yet named so: covered all the same.
      {"/pages/doc.xhtml", "text/plain", true},
      {"/app.js", "text/javascript", false},
      {"/library/q-data.json", "application/json", false},
      {"/api/health", "text/plain", false},
      {"/silence.mp3", "audio/mpeg", false},
      {"/wasm/tiny.wasm", "application/wasm", false},
  };
  // Script-capable files get exactly the configured policy plus the shared script sources, with no
  // nonce; the rest get no header at all, and every body must equal the fixture's bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const shell::AssetResponse r = serve_asset(assets, policy, c.request);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, c.type);
    if (c.policy) {
      EXPECT_EQ(r.headers.find("Content-Security-Policy"), policy_with_global_sources());
    } else {
      EXPECT_TRUE(r.headers.empty());
    }
    EXPECT_EQ(r.body, fixture::web_mini_file(c.request));
  }
  // Beyond matching the fixture, the health answer must be this exact JSON text.
  EXPECT_EQ(body_text(serve_asset(assets, policy, "/api/health")), R"({"status":"ok"})");
}

TEST(AssetServer, WhichFilesCanRunScript) {
  const struct {
    std::string_view path;
    std::string_view type;
    bool runs;
  } cases[] = {
      {"/a.html", "text/html", true},
      {"/a", "text/html; charset=utf-8", true},
      {"/a", " TEXT/HTML ", true},
      {"/a", "application/xhtml+xml", true},
      {"/a", "image/svg+xml", true},
      {"/a", "application/xml", true},
      {"/a", "text/xml", true},
      {"/a", "text/xsl", true},
      {"/a", "application/rss+xml", true},
      {"/a", "application/xslt+xml", true},
      {"/a.HTM", "text/plain", true},
      {"/a.xhtml", "text/plain", true},
      {"/a.xht", "application/octet-stream", true},
      {"/a.shtml", "text/plain", true},
      {"/a.svgz", "application/octet-stream", true},
      {"/a.xsl", "text/plain", true},
      {"/a.xslt", "text/plain", true},
      {"/a.XML", "text/plain", true},
      {"/a.js", "text/javascript", false},
      {"/a.json", "application/json", false},
      {"/a.webmanifest", "application/manifest+json", false},
      {"/a.txt", "text/plain", false},
      {"/a.css", "text/css", false},
      {"/a.png", "image/png", false},
      {"/a.wasm", "application/wasm", false},
      {"/html", "text/plain", false},
      {"/a.html/b", "text/plain", false},
      {"/a.xml.txt", "text/plain", false},
      {"/a", "text/htmlx", false},
      {"/a", "", false},
  };
  // A case runs script when the type, compared without case, outer spaces or parameters, is HTML
  // or one of the XML types shown, or when the final path component ends in one of the listed
  // extensions in any case; so "/a.html/b", "/a.xml.txt" and "/html" cannot, and "text/htmlx" is
  // no HTML type.
  for (const auto& c : cases) EXPECT_EQ(can_run_script(c.path, c.type), c.runs) << c.path << " " << c.type;
}

}  // namespace
}  // namespace mirelon::config
