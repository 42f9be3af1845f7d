#pragma once
// The content-security policy of the embedded pages: the configured
// directives, and what serving one page adds to them (its script hash
// sources and a fresh nonce for each nonce placeholder in the page).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/assets/asset_provider.h"
#include "config/policy/nonce_placeholders.h"
#include "core/base/result.h"
#include "shell/api/asset_response.h"

namespace mirelon::config {

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;

  friend bool operator==(const CspDirective&, const CspDirective&) = default;
};

class ContentSecurityPolicy {
 public:
  ContentSecurityPolicy() = default;
  explicit ContentSecurityPolicy(std::vector<CspDirective> directives)
      : directives_(std::move(directives)) {}

  // Any thread. Reads "name source source; name source": directives apart
  // at ";", names and sources apart at spaces; empty directives are skipped.
  static ContentSecurityPolicy parse(std::string_view text);

  // "name source source; name source", in the directives' order.
  std::string text() const;
  // At least the length of text().
  std::size_t text_length() const;

  const std::vector<CspDirective>& directives() const noexcept { return directives_; }

 private:
  std::vector<CspDirective> directives_;
};

// Any thread. The policy this program is built with: the eleven directives,
// with the deployment's hosts (config/deployment_hosts.h).
std::string configured_policy_text();

// Any thread; never blocks for long (getrandom(2)). Serving one page:
// replaces every placeholder in `page` with a nonce of its own (the decimal
// text of a random 64-bit number) and answers the header's text: the policy with, in
// "script-src" and "style-src" (each made when missing), "'self'" unless it
// is there, then a "'nonce-N'" source per nonce made for that directive,
// then the page's hash sources (all of them script sources). A directive
// that gets no nonce and no hash is left as configured. Fails only when no
// nonce can be had; the page is then unchanged.
core::Result<std::string> apply_page_policy(const ContentSecurityPolicy& policy,
                                            const PageHashSources& hashes, shell::AssetBody& page);

// Any thread; never blocks. The header's text for a file that is no page
// but from which a browser can run script (an SVG image, an ".htm" page, an
// XML document): the policy with, in "script-src", "'self'" unless it is
// there and then `script_hashes` (the script files' sources), as a page gets
// them, and no nonce; the file itself is served unchanged.
std::string document_policy(const ContentSecurityPolicy& policy, std::span<const std::string_view> script_hashes);

}  // namespace mirelon::config
