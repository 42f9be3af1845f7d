#pragma once
// The setup step: the engine and the managed states the commands borrow,
// then the window `main` with its two hooks, the media keys and the media
// player, the application menu and the tray. Runs once on the main thread
// before the page can call anything.

#include <functional>
#include <memory>

#include "account/upload/upload_registry.h"
#include "core/base/result.h"
#include "desktop/web_view_hooks.h"
#include "engine/audio_engine/audio_engine.h"
#include "midi/midi_state.h"
#include "shell/api/desktop_app.h"
#include "shell/api/keep_awake.h"

namespace mirelon::desktop {

// Builds the engine over the application's handle: the program's plays on
// open_output_host(), the tests' on a fake host.
using EngineMaker =
    std::function<core::Result<std::shared_ptr<engine::AudioEngine>>(std::shared_ptr<shell::AppHandle> app)>;

// Builds the MIDI input's state: over the ALSA sequencer in the program,
// over a fake layer (and a thread starter that joins) in tests.
using MidiStateMaker = std::function<std::shared_ptr<midi::MidiState>()>;

// Builds the uploads' registry: on the configured storage domain in the
// program, on a loopback sink's in tests.
using UploadRegistryMaker = std::function<std::shared_ptr<account::UploadRegistry>()>;

struct SetupServices {
  EngineMaker make_engine;
  std::shared_ptr<shell::KeepAwake> keep_awake;
  MidiStateMaker make_midi_state;
  // None registers no registry: the upload commands then answer that their
  // state is missing.
  UploadRegistryMaker make_upload_registry;
  BrowserOpener open_in_browser;
};

// The text of the setup error for a configuration without windows.
inline constexpr std::string_view kNoWindowText =
    "no window is defined in the application's configuration (config/: the window list is empty)";

// Main thread. Success, or the first error that stops it. An engine that
// cannot be built stops the program itself (a fatal stop with its text).
core::Status setup_app(shell::DesktopApp& app, const SetupServices& services);

}  // namespace mirelon::desktop
