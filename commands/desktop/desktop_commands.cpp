// The keep-awake and MIDI commands' bodies. Their state is looked up and
// their arguments read by the dispatcher.
#include "commands/desktop/desktop_commands.h"

#include <optional>
#include <utility>

#include "commands/dispatch/answers.h"
#include "midi/midi_state.h"

namespace mirelon::commands {

shell::Answer desktop_set_keep_awake(KeepAwakeState& state, bool enabled) {
  core::Status done = state.set(enabled);
  if (!done.ok()) return shell::Answer::error(std::move(done).error().text);
  return answer_null();
}

shell::Answer desktop_midi_start(MidiState& state, shell::IpcChannel on_event) {
  return answer_status(midi::set_midi_listener(state, std::move(on_event), /*start=*/true));
}

shell::Answer desktop_midi_stop(MidiState& state) {
  return answer_status(midi::set_midi_listener(state, std::nullopt, /*start=*/false));
}

}  // namespace mirelon::commands
