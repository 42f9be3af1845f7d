#include <exception>
#include <optional>

#include <fmt/format.h>

#include "core/base/diagnostics.h"
#include "engine/audio_engine/audio_engine.h"
#include "engine/audio_engine/transport_position.h"

namespace mirelon::engine {

void AudioEngine::housekeeping_thread() {
  while (!shutting_down_) {
    try {
      housekeeping_pass();
    } catch (const std::exception& error) {
      core::diagnostic(fmt::format("[native-audio] housekeeping pass failed: {}", error.what()));
    }
    clock_->sleep_for(kHousekeepingInterval);
  }
}

void AudioEngine::housekeeping_pass() {
  // What the mixer stopped using is freed here, never on the render thread.
  core::free_retired_objects(*retired_);

  std::optional<std::uint64_t> ended_crossfade;
  {
    EngineLock state = lock_state();
    if (state->crossfade_deadline && clock_->now() >= *state->crossfade_deadline) {
      state->crossfade_deadline.reset();
      ended_crossfade = state->crossfade_token;
    }
  }
  // The mixer retires the outgoing song only if the token is still its own.
  if (ended_crossfade) send_command(core::MixerCommand::EndCrossfade{*ended_crossfade});

  const TransportPosition at = read_transport(*status_);
  if (at.playing) events_->position(PositionEvent{at.seconds, true, at.jumps});
}

}  // namespace mirelon::engine
