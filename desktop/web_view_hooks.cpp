/*
 * Rewrites HTML fallback answers to page-data requests into a generated JSON record, and refuses
 * every new window, passing web links to the opener.
 */
#include "desktop/web_view_hooks.h"

#include <algorithm>


namespace mirelon::desktop {
namespace {

constexpr std::string_view kPageDataSuffix = "/q-data.json";

bool visible_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
  });
}

}  // namespace

// For "/a?x#y" the first match is at 2, giving "/a"; with neither character, npos keeps the whole
// address.
std::string_view without_query(std::string_view url) { return url.substr(0, url.find_first_of("?#")); }

std::string page_data_fallback_body(std::string_view page) {
  std::string body = R"({"_entry":"4","_objs":[{},"\u0001",200,")";
  body.append(page);
  body.append(R"(",{"loaders":"0","action":"1","status":"2","href":"3"}]})");
  return body;
}

void serve_page_data_fallback(std::string_view uri, shell::AssetResponse& response) {
  std::string_view path = without_query(uri);
  if (path.starts_with(kAssetOrigin)) path.remove_prefix(kAssetOrigin.size());
  if (!path.ends_with(kPageDataSuffix)) return;
  const std::string_view type = response.content_type;
  if (type.empty() || !visible_ascii(type) || type.find("text/html") == std::string_view::npos) return;
  std::string_view page = path.substr(0, path.size() - kPageDataSuffix.size());
  // A quote or backslash would break out of the JSON string the page goes into, so the response is
  // kept.
  if (page.find_first_of("\"\\") != std::string_view::npos) return;
  // For "/q-data.json" the page left is empty and becomes the root.
  if (page.empty()) page = "/";
  const std::string body = page_data_fallback_body(page);
  response.content_type = "application/json";
  response.body.assign(body.begin(), body.end());
}

shell::NewWindowAnswer handle_new_window(std::string_view url, LinkOpener& links) {
  const std::string_view scheme = url.substr(0, url.find(':'));
  // Without a ':' the scheme would be the whole address, so that case is excluded; the comparison
  // is case-sensitive.
  if (url.find(':') != std::string_view::npos && (scheme == "https" || scheme == "http")) {
    links.open(std::string(url));
  }
  return shell::NewWindowAnswer::Deny;
}

}  // namespace mirelon::desktop
