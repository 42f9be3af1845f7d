#pragma once
// The program's run parameters: the compiled-in configuration with its
// embedded front end, the GTK shell, the sound server's output, MIDI over
// the ALSA sequencer, keep-awake over D-Bus, uploads to the configured
// storage domain, sign-in and links through the system browser, and the
// plugins. The program runs them as they are; a test runs the same program
// with steps of its own added around the setup.

#include "desktop/run.h"

namespace mirelon::desktop {

// Main thread, before run_app. `argv` is what a restart runs again. The
// front end is the one embedded into the executable (mirelon_embed_web).
RunParams program_params(char** argv);

}  // namespace mirelon::desktop
