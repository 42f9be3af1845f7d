#pragma once
// The one place that picks the program's output host: the sound server when
// one answers, else the silent null host, announced by one diagnostic line.
// Tests build the host they want (fake_host.h, make_null_host) instead.

#include <memory>

#include "engine/output/output.h"

namespace mirelon::engine::output {

// Any thread; blocks up to kPulseTimeout (3 s) while the server is tried.
std::unique_ptr<Host> open_output_host();

}  // namespace mirelon::engine::output
