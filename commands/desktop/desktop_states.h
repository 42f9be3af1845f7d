#pragma once
// The registered states of the desktop commands, as the command layer names
// them. The desktop shell registers KeepAwakeState and MidiState at setup,
// the upload subsystem UploadRegistry; until those are built these are
// empty types that nothing registers, and their eight commands answer the
// missing-state text. The subsystem that builds one replaces its line with
// its own type (or an alias of it); the commands look states up by these
// names only.

#include "commands/desktop/keep_awake_state.h"
#include "midi/midi_state.h"

namespace mirelon::commands {

// The uploads in flight: their chunk channels, counters and threads.
struct UploadRegistry {};

// The keep-awake request held while the page asks for it: KeepAwakeState,
// keep_awake_state.h.

// The control channel of the MIDI input thread, once started.
using MidiState = midi::MidiState;

}  // namespace mirelon::commands
