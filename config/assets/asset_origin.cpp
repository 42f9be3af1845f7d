/*
 * Decides whether an address lies on the embedded front end's origin, from its prefix and the one
 * character after it.
 */
#include "config/assets/asset_origin.h"

namespace mirelon::config {

bool is_asset_origin_url(std::string_view url) noexcept {
  if (!url.starts_with(kAssetOrigin)) return false;
  const std::string_view rest = url.substr(kAssetOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace mirelon::config
