/*
 * Tries the sound server within kPulseTimeout and returns its host; on failure, writes one
 * diagnostic line with the server's error text and returns the silent null host instead.
 */
#include "engine/output/open_host.h"

#include "core/base/diagnostics.h"
#include "engine/output/null_host.h"
#include "engine/output/pulse_connection.h"
#include "engine/output/pulse_host.h"

namespace mirelon::engine::output {

std::unique_ptr<Host> open_output_host() {
  auto pulse = open_pulse_host(kPulseTimeout);
  if (pulse) return std::move(pulse).value();
  core::diagnostic("[native-audio] no sound server (" + pulse.error().text +
                   "); playing to the silent null output");
  return make_null_host();
}

}  // namespace mirelon::engine::output
