// The configured policy and what serving one page adds to it.

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <utility>

#include "config/deployment_hosts.h"
#include "config/policy/content_security_policy.h"

namespace mirelon::config {
namespace {

// The text with each "{name}" replaced by that configured host.
std::string with_hosts(std::string text) {
  // Checks the configured policy text and what serving adds to it. with_hosts fills the expected
  // text's {name} markers from the configured hosts, so the test holds for any configuration. The
  // other tests check that parse and text round-trip directives, that apply_page_policy swaps
  // nonce placeholders in a page and extends its header, and that document_policy adds script
  // hashes without nonces.
  const std::pair<std::string_view, std::string_view> hosts[] = {
      {"{product}", kProductDomain},          {"{storage}", kStorageDomain},
      {"{hosting}", kHostingDomain},          {"{iot}", kIotDomain},
      {"{errors}", kErrorIngestDomain},       {"{errors-us}", kErrorIngestUsDomain},
      {"{analytics}", kAnalyticsIngestDomain}, {"{sign-in-1}", kSignInHosts[0]},
      {"{sign-in-2}", kSignInHosts[1]},       {"{sign-in-3}", kSignInHosts[2]},
      {"{sign-in-4}", kSignInHosts[3]},
  };
  for (const auto& [name, host] : hosts) {
    // The search resumes past the inserted host, so host text is never scanned for markers again.
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + host.size()))
      text.replace(at, name.size(), host);
  }
  // A '{' left over means a marker this table lacks.
  EXPECT_EQ(text.find('{'), std::string::npos) << text;
  return text;
}

// Whatever hosts the build was configured with, each sits in its place.
TEST(Policy, TheConfiguredTextHasTheElevenDirectives) {
  // Hosts come from the configuration on both sides, so only the directive layout is fixed here.
  EXPECT_EQ(configured_policy_text(),
            with_hosts("default-src 'self'; "
                       "script-src 'self' 'wasm-unsafe-eval'; "
                       "style-src 'self' 'unsafe-inline'; "
                       "img-src 'self' data: blob: https:; "
                       "font-src 'self' data:; "
                       "media-src 'self' blob: data: http://localhost:* https://*.{product} "
                       "https://*.{storage} https://*.{hosting}; "
                       "worker-src 'self' blob:; "
                       "connect-src 'self' mirelon: mirelon://localhost http://localhost:* wss://*.{iot} "
                       "https://*.{product} https://*.{storage} https://*.{hosting} "
                       "https://*.{errors} https://*.{errors-us} "
                       "https://*.{analytics} https://{sign-in-1} "
                       "https://{sign-in-2} https://{sign-in-3} "
                       "https://{sign-in-4}; "
                       "object-src 'none'; "
                       "base-uri 'self'; "
                       "form-action 'self'"));
}

TEST(Policy, ParsingAndWritingKeepTheDirectivesInOrder) {
  const std::string text = configured_policy_text();
  const ContentSecurityPolicy policy = ContentSecurityPolicy::parse(text);
  ASSERT_EQ(policy.directives().size(), 11u);
  EXPECT_EQ(policy.text(), text);
  // Runs of spaces shrink to one, empty directives between ';' vanish, trailing blanks go, and
  // directives are joined by "; ".
  EXPECT_EQ(ContentSecurityPolicy::parse("  a  x   y ;;b;  ").text(), "a x y; b");
}

shell::AssetBody page_bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string page_text(const shell::AssetBody& b) { return {b.begin(), b.end()}; }

TEST(Policy, EveryPlaceholderGetsANonceOfItsOwnInItsDirective) {
  const ContentSecurityPolicy policy = ContentSecurityPolicy::parse("default-src 'self'");
  // The two script placeholders must get different nonces, not one shared.
  shell::AssetBody page = page_bytes(
      "<script nonce=\"__MIRELON_SCRIPT_NONCE__\"></script>"
      "<script nonce=\"__MIRELON_SCRIPT_NONCE__\"></script>"
      "<style nonce=\"__MIRELON_STYLE_NONCE__\"></style>");
  const std::string_view hash = "'sha256-AAAA'";
  // The first span holds the global hashes and the second the page's; apply_page_policy rewrites
  // page in place and returns the header.
  const core::Result<std::string> header =
      apply_page_policy(policy, PageHashSources{{&hash, 1}, {}}, page);
  ASSERT_TRUE(header.ok());

  std::vector<std::string> page_nonces;
  const std::string out = page_text(page);
  // Nonces are matched as decimal digits in document order, so the first two belong to the scripts
  // and the third to the style.
  const std::regex nonce("nonce=\"([0-9]+)\"");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), nonce); it != std::sregex_iterator(); ++it)
    page_nonces.push_back((*it)[1]);
  ASSERT_EQ(page_nonces.size(), 3u);
  // The set has three members only if no nonce repeats.
  EXPECT_EQ(std::set<std::string>(page_nonces.begin(), page_nonces.end()).size(), 3u);
  // Directives the policy lacks are made, after the configured ones.
  EXPECT_EQ(*header, "default-src 'self'; script-src 'self' 'nonce-" + page_nonces[0] + "' 'nonce-" +
                         page_nonces[1] + "' 'sha256-AAAA'; style-src 'self' 'nonce-" +
                         page_nonces[2] + "'");
}

TEST(Policy, APageWithoutNoncesOrHashesKeepsThePolicyAsConfigured) {
  const ContentSecurityPolicy policy =
      ContentSecurityPolicy::parse("script-src 'wasm-unsafe-eval'; style-src 'unsafe-inline'");
  shell::AssetBody page = page_bytes("<p>plain</p>");
  const core::Result<std::string> header = apply_page_policy(policy, PageHashSources{}, page);
  ASSERT_TRUE(header.ok());
  EXPECT_EQ(*header, "script-src 'wasm-unsafe-eval'; style-src 'unsafe-inline'");
  // With nothing to add, the page's bytes are untouched.
  EXPECT_EQ(page_text(page), "<p>plain</p>");

  // With a hash, 'self' is added once, before it.
  const std::string_view hash = "'sha256-BBBB'";
  const core::Result<std::string> with_hash =
      apply_page_policy(policy, PageHashSources{{}, {&hash, 1}}, page);
  // Here the hash comes in the page span; it joins the existing script-src after the configured
  // sources.
  EXPECT_EQ(*with_hash, "script-src 'wasm-unsafe-eval' 'self' 'sha256-BBBB'; style-src 'unsafe-inline'");
}

// A document that is no page: the script files' sources as a page gets
// them, no nonce even where the policy has a style directive.
TEST(Policy, ADocumentGetsTheScriptSourcesAndNoNonce) {
  const std::string_view hashes[] = {"'sha256-AAAA'", "'sha256-BBBB'"};
  struct Case {
    std::string_view policy;
    std::span<const std::string_view> hashes;
    std::string header;
  };
  // The rows show that script-src is made at the end when absent, extended when present, and left
  // alone when there are no hashes, and that style-src never gains a nonce.
  const Case cases[] = {
      {"default-src 'self'; style-src 'self'", hashes,
       "default-src 'self'; style-src 'self'; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'"},
      {"script-src 'wasm-unsafe-eval'; object-src 'none'", hashes,
       "script-src 'wasm-unsafe-eval' 'self' 'sha256-AAAA' 'sha256-BBBB'; object-src 'none'"},
      {"script-src 'self'", {}, "script-src 'self'"},
      {"default-src 'self'", {}, "default-src 'self'"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(document_policy(ContentSecurityPolicy::parse(c.policy), c.hashes), c.header) << c.policy;
}

}  // namespace
}  // namespace mirelon::config
