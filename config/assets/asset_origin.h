#pragma once
// Where the web view finds the embedded front end, and the part of that
// origin that belongs to the command transport instead.

#include <string_view>

namespace mirelon::config {

// The URI scheme of the asset protocol and of the command transport.
inline constexpr std::string_view kAssetScheme = "mirelon";
// The origin of every page of the embedded front end.
inline constexpr std::string_view kAssetOrigin = "mirelon://localhost";
// Requests under this path carry commands, never files: the build refuses a
// front end with anything below it.
inline constexpr std::string_view kCommandPathPrefix = "/__mirelon_ipc/";

// Any thread; pure. True when `url` is a URL of the asset origin: exactly
// "mirelon://localhost", or that followed by "/", "?" or "#". A user part,
// a port or another host ("mirelon://localhost.example/") is not.
bool is_asset_origin_url(std::string_view url) noexcept;

}  // namespace mirelon::config
