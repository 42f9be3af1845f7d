#pragma once
// The two hooks on the web view of `main`: page-data requests of pages
// without an embedded page-data file get a minimal page-data record instead
// of the HTML fallback page; requests for a new window are refused, web
// links going to the system browser.

#include <string>
#include <string_view>

#include "desktop/link_opener.h"
#include "shell/api/web_hooks.h"

namespace mirelon::desktop {

// The origin the asset protocol serves the front end from.
inline constexpr std::string_view kAssetOrigin = "mirelon://localhost";

// Any thread. Rewrites the HTML fallback answer of a ".../q-data.json"
// request into the page-data record of its page; leaves every other
// response as it is.
void serve_page_data_fallback(std::string_view uri, shell::AssetResponse& response);

// The page-data record for page path `page`, byte for byte.
std::string page_data_fallback_body(std::string_view page);

// Main thread; never blocks. An http or https address goes to `links`,
// which opens it in the system browser on a thread of its own and writes
// its failure there. Always Deny, at once.
shell::NewWindowAnswer handle_new_window(std::string_view url, LinkOpener& links);

// The address as far as its first '?' or '#'.
std::string_view without_query(std::string_view url);

}  // namespace mirelon::desktop
