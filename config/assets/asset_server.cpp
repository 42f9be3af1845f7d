#include "config/assets/asset_server.h"

#include <string>

#include "config/assets/asset_origin.h"
#include "core/base/diagnostics.h"
#include "core/base/text.h"
#include "core/base/utf8.h"

namespace mirelon::config {
namespace {

constexpr std::string_view kIndexPage = "/index.html";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%41" becomes "A"; a "%" without two hex digits after it stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The table key a request path names, before the fallbacks.
std::string request_key(std::string_view request_path) {
  if (is_asset_origin_url(request_path)) request_path.remove_prefix(kAssetOrigin.size());
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = core::to_valid_utf8(percent_decode(path));
  std::string_view rest = decoded;
  if (rest.empty()) {
    rest = "index.html";
  } else if (rest.front() == '/') {
    rest.remove_prefix(1);
  }
  std::string key;
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    if (!component.empty() && component != ".") {
      key += '/';
      key += component;
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return key.empty() ? std::string("/") : key;
}

bool is_page(std::string_view path) { return path.ends_with(".html"); }

shell::AssetResponse failure_response(std::uint16_t status) {
  shell::AssetResponse response;
  response.status = status;
  response.content_type = "text/plain";
  return response;
}

}  // namespace

const AssetFile* resolve_request(const AssetProvider& assets, std::string_view request_path) {
  const std::string key = request_key(request_path);
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
    if (const AssetFile* file = assets.find(candidate)) return file;
  }
  return assets.find(kIndexPage);
}

shell::AssetResponse serve_asset(const AssetProvider& assets, const ContentSecurityPolicy& policy,
                                 std::string_view request_path) {
  const AssetFile* file = resolve_request(assets, request_path);
  if (file == nullptr) return failure_response(404);
  std::optional<shell::AssetBody> body = assets.decode(*file);
  if (!body) return failure_response(500);

  shell::AssetResponse response;
  response.content_type = assets.content_type(*file);
  if (is_page(file->path)) {
    // The page's sources follow the file served, not the path asked for.
    core::Result<std::string> header = apply_page_policy(policy, assets.csp_hashes(file->path), *body);
    if (!header) {
      core::diagnostic("[desktop] page " + core::escape_for_log(file->path) +
                       " cannot be served: " + header.error().text);
      return failure_response(500);
    }
    response.headers.add("Content-Security-Policy", std::move(*header));
  }
  response.body = std::move(*body);
  return response;
}

}  // namespace mirelon::config
