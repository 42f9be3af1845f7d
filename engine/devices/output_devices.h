#pragma once
// The output devices as the front end sees them, and the device a text
// chooses (an id "host:device_id" or a device's name). Both ask the host
// afresh on every call and touch no engine state.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "engine/output/output.h"
#include "engine/records/engine_reports.h"

namespace mirelon::engine {

// Any thread; may wait for the host (bounded). Every device of the host that
// gives an id and at least one configuration, in the host's order: its name
// (the id when unreadable), its largest channel count over configurations of
// any format, its default rate (0 when unreadable) and whether it is the
// host's default. Fails with "enumerate: {}" when the host cannot list.
core::Result<std::vector<OutputDeviceInfo>> list_output_devices(output::Host& host);

struct ChosenDevice {
  std::unique_ptr<output::Device> device;
  bool is_default = false;
  // The system's default output itself (no text was given): its stream
  // follows the system's default instead of staying on this device.
  bool follows_default = false;
};

// The stream thread; may wait for the host (bounded). With a text: the
// device with that id (the host part in any letter case), else the first
// whose name is exactly the text, else the default device; without one, the
// system's default output, which follows the system. Fails with "no output
// device available" when it falls to a default that does not exist.
core::Result<ChosenDevice> choose_output_device(output::Host& host, std::optional<std::string_view> text);

}  // namespace mirelon::engine
