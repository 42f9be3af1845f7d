#pragma once
// Which ports a scan closes and which it opens.

#include <chrono>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/base/clock.h"

namespace mirelon::midi {

// A port that failed to open is not tried again before its time.
using MidiRetryTimes = std::map<std::string, core::Clock::time_point, std::less<>>;

struct MidiPortPlan {
  // Open identifiers no longer listed, ascending by byte.
  std::vector<std::string> to_close;
  // Listed identifiers neither open nor waiting for their retry time (a
  // time equal to `now` has come), in listing order, each once.
  std::vector<std::string> to_open;

  friend bool operator==(const MidiPortPlan&, const MidiPortPlan&) = default;
};

// Any thread; never blocks.
MidiPortPlan plan_midi_ports(std::span<const std::string> open, const MidiRetryTimes& retry,
                             std::span<const std::string> listed, core::Clock::time_point now);

}  // namespace mirelon::midi
