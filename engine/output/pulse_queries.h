#pragma once
// The sound server's sinks as the output layer needs them. Every function
// here runs with the connection's lock held and waits (bounded) for the
// server's answer.

#include <pulse/channelmap.h>
#include <pulse/sample.h>

#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "engine/output/pulse_connection.h"

namespace mirelon::engine::output {

// A sink as the server described it when asked.
struct SinkSnapshot {
  std::string name;         // the server's stable name, "virt1"
  std::string description;  // for people; may be empty
  pa_sample_spec spec{};
  pa_channel_map map{};
};

core::Result<std::vector<SinkSnapshot>> list_sinks(const PulseConnection& connection);
// The sink with that name, or nothing when the server has none.
core::Result<std::optional<SinkSnapshot>> find_sink(const PulseConnection& connection,
                                                    const std::string& name);
// The name of the server's default sink; empty when it has none.
core::Result<std::string> default_sink_name(const PulseConnection& connection);

}  // namespace mirelon::engine::output
