#include "core/fetch/url_display.h"

#include <algorithm>

#include "core/cache/stem_cache.h"

namespace mirelon::core {
namespace {

constexpr std::string_view kAuthorityStart = "//";

}  // namespace

std::string url_for_display(std::string_view url) {
  url = stem_cache_key(url);

  // The authority follows the first "//" (a text without one, which libcurl
  // would still take as "host/path", starts with it). User information is
  // everything in it up to its last '@'.
  const std::size_t marker = url.find(kAuthorityStart);
  const std::size_t authority = marker == std::string_view::npos ? 0 : marker + kAuthorityStart.size();
  const std::size_t authority_end = std::min(url.find('/', authority), url.find('#', authority));
  const std::size_t at = url.substr(0, authority_end).rfind('@');
  if (at == std::string_view::npos || at < authority) return std::string(url);

  std::string shown(url.substr(0, authority));
  shown += url.substr(at + 1);
  return shown;
}

}  // namespace mirelon::core
