/*
 * Pushes a mixer command, pausing on the given clock after each full-queue try, and drops it with
 * a diagnostic once the tries run out.
 */
#include "engine/audio_engine/command_retry.h"

#include "core/base/diagnostics.h"

namespace mirelon::engine {

bool push_command(core::CommandQueue& queue, const core::MixerCommand& command, core::Clock& clock) {
  for (int tries = 0; tries < kCommandPushTries; ++tries) {
    if (queue.try_push(command)) return true;
    clock.sleep_for(kCommandRetryPause);
  }
  core::diagnostic("[native-audio] command queue stayed full; dropping command");
  // The queue never took the command, so what it owns is freed here.
  core::release_payload(command);
  return false;
}

}  // namespace mirelon::engine
