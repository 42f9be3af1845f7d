#pragma once
// A host's device by its id, as the tests of the output hosts look one up.

#include <memory>
#include <string_view>

#include "engine/output/output.h"

namespace mirelon::test {

// The device of `host` whose id is `id`; null when there is none or the host
// cannot list its devices.
inline std::unique_ptr<engine::output::Device> find_device(engine::output::Host& host, std::string_view id) {
  auto devices = host.devices();
  if (!devices.ok()) return nullptr;
  for (auto& device : *devices) {
    if (device->id().ok() && *device->id() == id) return std::move(device);
  }
  return nullptr;
}

}  // namespace mirelon::test
