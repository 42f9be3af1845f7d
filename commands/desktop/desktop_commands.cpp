// The keep-awake and MIDI commands' bodies. Their state is looked up and
// their arguments read by the dispatcher; the bodies come with the desktop
// shell's states and until then answer a plain internal error.
#include "commands/desktop/desktop_commands.h"

#include "commands/dispatch/answers.h"

namespace mirelon::commands {

shell::Answer desktop_set_keep_awake(KeepAwakeState&, bool) {
  return answer_body_not_built("desktop_set_keep_awake");
}

shell::Answer desktop_midi_start(MidiState&, shell::IpcChannel) {
  return answer_body_not_built("desktop_midi_start");
}

shell::Answer desktop_midi_stop(MidiState&) { return answer_body_not_built("desktop_midi_stop"); }

}  // namespace mirelon::commands
