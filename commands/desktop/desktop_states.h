#pragma once
// The registered states of the desktop commands, by the names the command
// table looks them up with. Each state is a type of the service that owns
// it, in that service's folder below the command layer, as account::SignIn
// is: MidiState is midi/'s, UploadRegistry account/'s.
// KeepAwakeState alone is the command layer's own (keep_awake_state.h): it
// holds the keep-awake request taken through shell/api/'s KeepAwake
// interface, whichever platform grants it. The program registers the states
// at setup; commands/ never includes desktop/ or a shell backend.

#include "account/upload/upload_registry.h"

#include "commands/desktop/keep_awake_state.h"
#include "midi/midi_state.h"

namespace mirelon::commands {

// The uploads in flight: their chunk channels, counters and threads.
using UploadRegistry = account::UploadRegistry;

// The keep-awake request held while the page asks for it: KeepAwakeState,
// keep_awake_state.h.

// The control channel of the MIDI input thread, once started.
using MidiState = midi::MidiState;

}  // namespace mirelon::commands
