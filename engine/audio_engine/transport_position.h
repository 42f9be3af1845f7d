#pragma once
// The transport as the mixer last reported it, read from MixerStatus without
// a lock (each field on its own).

#include <cstdint>

#include "core/rt/mixer_status.h"

namespace mirelon::engine {

struct TransportPosition {
  double seconds = 0.0;  // position / sample rate; 0 while the rate is 0
  bool playing = false;
  std::uint64_t jumps = 0;
};

// Any thread; never blocks.
TransportPosition read_transport(const core::MixerStatus& status) noexcept;

}  // namespace mirelon::engine
