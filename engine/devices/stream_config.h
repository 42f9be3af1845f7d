#pragma once
// How a stream's configuration is chosen on a device: the device's default
// rate, on the 32-bit float configuration family with the most channels
// that plays it; when none does, the family with the most channels and the
// rate clamped into it. Among families with as many channels, the last in
// the host's order wins.

#include <span>

#include "core/base/result.h"
#include "engine/output/output.h"

namespace mirelon::engine {

// Any thread; never blocks. Fails with "device has no f32 output config"
// when no family is 32-bit float.
core::Result<output::StreamConfig> pick_stream_config(std::uint32_t wanted_rate_hz,
                                                      std::span<const output::ConfigRange> ranges);

// Any thread; may wait for the host (bounded). Reads the device's default
// and supported configurations and picks as above. Fails with "default
// config: {}" or "supported configs: {}" and the host's text, or as above.
core::Result<output::StreamConfig> choose_stream_config(const output::Device& device);

}  // namespace mirelon::engine
