#include "config/assets/asset_server.h"

#include <algorithm>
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

// A page of the front end: its inline scripts' hashes and its nonces are
// made for it.
bool is_page(std::string_view path) { return path.ends_with(".html"); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && equals_ignoring_case(text.substr(text.size() - suffix.size()), suffix);
}

// The text after the last "." of the last component, or nothing.
std::string_view extension_of(std::string_view path) {
  const std::string_view name = path.substr(path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

// The type without its parameters and surrounding spaces.
std::string_view essence_of(std::string_view type) {
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  return type;
}

// Documents a browser parses as HTML or XML, where a script element or a
// script attribute runs: HTML, XHTML, SVG and any XML.
constexpr std::string_view kScriptDocumentTypes[] = {
    "text/html", "application/xhtml+xml", "image/svg+xml", "text/xml", "application/xml", "text/xsl",
};
constexpr std::string_view kScriptDocumentExtensions[] = {
    "html", "htm", "shtml", "xhtml", "xht", "svg", "svgz", "xml", "xsl", "xslt",
};

shell::AssetResponse failure_response(std::uint16_t status) {
  shell::AssetResponse response;
  response.status = status;
  response.content_type = "text/plain";
  return response;
}

}  // namespace

bool can_run_script(std::string_view path, std::string_view content_type) {
  const std::string_view type = essence_of(content_type);
  if (ends_with_ignoring_case(type, "+xml")) return true;
  for (std::string_view t : kScriptDocumentTypes)
    if (equals_ignoring_case(type, t)) return true;
  const std::string_view extension = extension_of(path);
  for (std::string_view e : kScriptDocumentExtensions)
    if (equals_ignoring_case(extension, e)) return true;
  return false;
}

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
  } else if (can_run_script(file->path, response.content_type)) {
    // No page of the front end, yet script could run in it: it gets the
    // policy with the script files' sources only, so none of its own
    // inline script or eval runs.
    response.headers.add("Content-Security-Policy",
                         document_policy(policy, assets.csp_hashes(file->path).global));
  }
  response.body = std::move(*body);
  return response;
}

}  // namespace mirelon::config
