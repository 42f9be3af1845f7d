/*
 * Builds and splits "host:device" ids. The split compares the host part while ignoring ASCII
 * letter case, and returns the device part untouched as a view into the id.
 */
#include "engine/output/device_id.h"

#include <algorithm>

namespace mirelon::engine::output {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string format_device_id(std::string_view host, std::string_view device) {
  std::string id;
  id.reserve(host.size() + 1 + device.size());
  id.append(host);
  id.push_back(':');
  id.append(device);
  return id;
}

std::optional<std::string_view> device_part_for_host(std::string_view id, std::string_view host) {
  // find gives the first colon, so "pulse:a:b" on host "pulse" yields the device part "a:b".
  const std::size_t colon = id.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view named = id.substr(0, colon);
  const bool same = std::ranges::equal(named, host, [](char a, char b) {
    return ascii_lower(a) == ascii_lower(b);
  });
  if (!same) return std::nullopt;
  return id.substr(colon + 1);
}

}  // namespace mirelon::engine::output
