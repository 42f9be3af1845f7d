#pragma once
// The description of an open output stream: the answer of a successful open
// and, in EngineState, the device the engine plays on.

#include <cstdint>

#include "engine/records/engine_reports.h"

namespace mirelon::engine {

struct StreamInfo {
  // `default_sample_rate` and `max_channels` carry the stream's own rate and
  // channel count, not the device's.
  OutputDeviceInfo device;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;

  friend bool operator==(const StreamInfo&, const StreamInfo&) = default;
};

}  // namespace mirelon::engine
