#pragma once
// Device ids are "host:device_id": the host's name, a colon, and the
// backend's own name for the device ("pulse:virt1", "null:default"). The
// device part may hold colons of its own; only the first one separates.

#include <optional>
#include <string>
#include <string_view>

namespace mirelon::engine::output {

// Any thread; never blocks.
std::string format_device_id(std::string_view host, std::string_view device);

// Any thread; never blocks. The device part of `id` when its host part names
// `host` in any letter case ("PULSE:virt1" on "pulse" gives "virt1"), else
// nothing (no colon, another host). The result views `id`.
std::optional<std::string_view> device_part_for_host(std::string_view id, std::string_view host);

}  // namespace mirelon::engine::output
