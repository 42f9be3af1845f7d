#pragma once
// The pulse host: the sound server's sinks through libpulse (PulseAudio, or
// PipeWire's PulseAudio service). Ids are "pulse:<sink name>", names the sink
// descriptions, the default device the server's default sink. Each sink
// offers one 32-bit float range with its own channel count: the server could
// remix to any count, but the engine opens the widest range it is offered.

#include <chrono>
#include <memory>

#include "engine/output/output.h"
#include "engine/output/realtime_priority.h"

namespace mirelon::engine::output {

// Any thread; blocks until the server answers, refuses, or `timeout` passes.
// Fails with a text when no server can be reached. Every stream asks
// `realtime` for real-time scheduling of the thread that renders it.
core::Result<std::unique_ptr<Host>> open_pulse_host(
    std::chrono::milliseconds timeout,
    std::shared_ptr<RealtimeRequests> realtime = system_realtime_requests());

}  // namespace mirelon::engine::output
