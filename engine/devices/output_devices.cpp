/*
 * Lists the host's output devices for the front end and resolves a text to a single device, asking
 * the host afresh each time. Both go through id_of, which turns an unreadable id into no id. Both
 * mark a device as the default by comparing its id with the id of the host's default device. A
 * device without an id is left out of the list and never matches an id search, though it can still
 * match by name.
 */
#include "engine/devices/output_devices.h"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "engine/output/device_id.h"

namespace mirelon::engine {
namespace {

std::optional<std::string> id_of(const output::Device& device) {
  auto id = device.id();
  if (!id.ok()) return std::nullopt;
  return std::move(id).value();
}

std::optional<std::string> default_device_id(output::Host& host) {
  const std::unique_ptr<output::Device> device = host.default_device();
  if (device == nullptr) return std::nullopt;
  return id_of(*device);
}

// The largest channel count among the device's configurations; none when
// they cannot be read or there are none.
std::optional<std::uint16_t> max_channels(const output::Device& device) {
  const auto configs = device.supported_configs();
  if (!configs.ok()) return std::nullopt;
  std::uint16_t most = 0;
  for (const output::ConfigRange& range : configs.value()) most = std::max(most, range.channels);
  // A device whose configurations all report 0 channels counts as having none, so the listing
  // drops it.
  if (most == 0) return std::nullopt;
  return most;
}

}  // namespace

core::Result<std::vector<OutputDeviceInfo>> list_output_devices(output::Host& host) {
  const std::optional<std::string> default_id = default_device_id(host);
  auto devices = host.devices();
  if (!devices.ok()) return core::fail(fmt::format("enumerate: {}", devices.error().text));

  std::vector<OutputDeviceInfo> infos;
  for (const std::unique_ptr<output::Device>& device : devices.value()) {
    std::optional<std::string> id = id_of(*device);
    if (!id) continue;
    const std::optional<std::uint16_t> channels = max_channels(*device);
    if (!channels) continue;
    auto name = device->name();
    const auto config = device->default_config();
    OutputDeviceInfo info;
    info.name = name.ok() ? std::move(name).value() : *id;
    info.max_channels = *channels;
    info.default_sample_rate = config.ok() ? config->sample_rate_hz : 0;
    // When the host has no default, or its id cannot be read, no device is marked default.
    info.is_default = default_id.has_value() && *default_id == *id;
    // The id is moved in last, after the name fallback above may have copied it.
    info.id = std::move(*id);
    infos.push_back(std::move(info));
  }
  return infos;
}

core::Result<ChosenDevice> choose_output_device(output::Host& host, std::optional<std::string_view> text) {
  if (!text) {
    std::unique_ptr<output::Device> system_default = host.system_default_device();
    if (system_default == nullptr) return core::fail("no output device available");
    // Both flags are set: this device is the default, and its stream follows the system's default.
    return ChosenDevice{std::move(system_default), true, true};
  }
  std::unique_ptr<output::Device> default_device = host.default_device();
  // The default's id is read once, so both searches compare against the same value.
  const std::optional<std::string> default_id =
      default_device != nullptr ? id_of(*default_device) : std::nullopt;

  // When the host cannot list its devices, both searches are skipped and the text falls through to
  // the default device.
  if (auto devices = host.devices(); devices.ok()) {
    // As an id: the host part names this host, the rest one of its devices.
    if (const auto wanted = output::device_part_for_host(*text, host.name())) {
      for (std::unique_ptr<output::Device>& device : devices.value()) {
        const std::optional<std::string> id = id_of(*device);
        // Both ids go through device_part_for_host. The host part therefore matches in any letter
        // case, while the device parts must be equal exactly.
        if (!id || output::device_part_for_host(*id, host.name()) != wanted) continue;
        // Comparing the optionals makes a device the default only when both ids are present and
        // equal.
        const bool is_default = default_id == id;
        return ChosenDevice{std::move(device), is_default};
      }
    }
    // As a name.
    for (std::unique_ptr<output::Device>& device : devices.value()) {
      const auto name = device->name();
      if (!name.ok() || name.value() != *text) continue;
      const bool is_default = default_id == id_of(*device);
      return ChosenDevice{std::move(device), is_default};
    }
  }
  // A text that names no present device chooses the default device, which
  // the stream then stays on, as on a chosen one.
  if (default_device == nullptr) return core::fail("no output device available");
  return ChosenDevice{std::move(default_device), true};
}

}  // namespace mirelon::engine
