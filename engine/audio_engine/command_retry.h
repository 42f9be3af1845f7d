#pragma once
// Posting a command to a command queue that the mixer may not have drained
// yet: a full queue is tried again after a short pause, for about half a
// second, and then the command is dropped.

#include <chrono>

#include "core/base/clock.h"
#include "core/mixer/mixer_command.h"

namespace mirelon::engine {

inline constexpr int kCommandPushTries = 500;
inline constexpr std::chrono::milliseconds kCommandRetryPause{1};

// Any engine thread, never the render thread, never with the engine lock
// held; may sleep kCommandPushTries x kCommandRetryPause on `clock`. True
// when queued. After the last failed try (each followed by its pause) prints
// "[native-audio] command queue stayed full; dropping command", releases
// what the command owns on this thread and answers false.
bool push_command(core::CommandQueue& queue, const core::MixerCommand& command, core::Clock& clock);

}  // namespace mirelon::engine
