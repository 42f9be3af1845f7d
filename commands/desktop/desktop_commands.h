#pragma once
// Keep-awake and MIDI: desktop_set_keep_awake, desktop_midi_start,
// desktop_midi_stop.

#include "commands/desktop/desktop_states.h"
#include "shell/api/answer.h"
#include "shell/api/channel.h"

namespace mirelon::commands {

// Main thread. Takes the keep-awake request when `enabled` and none is held,
// drops the held one when not; null, or "keep-awake state poisoned",
// "keep-awake failed: {}".
shell::Answer desktop_set_keep_awake(KeepAwakeState& state, bool enabled);
// Main thread. set_midi_listener(state, on_event, start = true); null or its text.
shell::Answer desktop_midi_start(MidiState& state, shell::IpcChannel on_event);
// Main thread. set_midi_listener(state, none, start = false); null or its text.
shell::Answer desktop_midi_stop(MidiState& state);

}  // namespace mirelon::commands
