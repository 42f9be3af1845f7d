#pragma once
// The registered states of the desktop commands, as the command layer names
// them. Each state is a type of the service that owns it, in that service's
// folder below the command layer, as account::SignIn is: UploadRegistry is
// account/'s, MidiState midi/'s, and the service that builds one replaces
// its line here with an alias of its own type. KeepAwakeState alone is the
// command layer's own: it holds the keep-awake request, taken through an
// interface of shell/api/. The desktop shell registers all three at setup;
// commands/ never includes desktop/ or a shell backend. Until a state is
// built it is an empty type that nothing registers, and its commands answer
// the missing-state text. The commands look states up by these names only.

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
