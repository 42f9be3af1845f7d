/*
 * Assembles the desktop program's run parameters. They include the embedded web assets and
 * configuration, the GTK shell, and factories for the audio engine, MIDI state and upload
 * registry. They also set the browser opener, loopback sign-in, the notification, updater and
 * process plugins, and what runs at exit. Factories are passed as callables, so nothing here
 * builds the engine or MIDI state itself.
 */
#include "desktop/program.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "account/loopback_sign_in.h"
#include "account/open_in_browser.h"
#include "account/upload/upload_registry.h"
#include "commands/native/engine_services.h"
#include "config/app_context.h"
#include "config/assets/embedded_web.h"
#include "config/deployment_hosts.h"
#include "desktop/plugins/notification_plugin.h"
#include "desktop/plugins/process_plugin.h"
#include "desktop/plugins/updater_plugin.h"
#include "desktop/shell_config.h"
#include "engine/output/open_host.h"
#include "midi/alsa/alsa_midi_layer.h"
#include "shell/gtk/gtk_desktop.h"

namespace mirelon::desktop {

RunParams program_params(char** argv) {
  RunParams params;
  // The embedded assets are captured by address and turned into the app context only when the
  // context is built.
  params.build_context = [assets = &config::embedded_web()] {
    core::Result<config::AppContext> context = config::build_app_context(*assets);
    // The context thread's failure: start-up writes its line and ends with 101.
    if (!context.ok()) throw std::runtime_error(context.error().text);
    return shell_config_of(std::make_shared<const config::AppContext>(std::move(context).value()));
  };
  params.build_shell = &shell::gtk::build_gtk_shell;
  // Each app handle gets an engine built on the shell's engine services and the output host.
  params.setup.make_engine = [](std::shared_ptr<shell::AppHandle> app) {
    return engine::AudioEngine::create(commands::shell_engine_services(app, engine::output::open_output_host()));
  };
  params.setup.keep_awake = shell::gtk::make_dbus_keep_awake();
  // MIDI goes through ALSA, timed by the shared system clock.
  params.setup.make_midi_state = [] {
    return std::make_shared<midi::MidiState>(std::make_shared<midi::AlsaMidiLayer>(), core::shared_system_clock());
  };
  params.setup.make_upload_registry = [] {
    return std::make_shared<account::UploadRegistry>(std::string(config::kStorageDomain));
  };
  // Links and the sign-in page go to the system browser.
  params.setup.open_in_browser = &account::open_in_browser;
  // Loopback sign-in with default options.
  params.commands.sign_in = std::make_shared<account::LoopbackSignIn>(account::LoopbackSignInOptions{});
  // "Mirelon" is the sender's name given to the notification server.
  params.notification = std::make_unique<NotificationPlugin>("Mirelon");
  params.updater = std::make_unique<UpdaterPlugin>();
  params.process = std::make_unique<ProcessPlugin>();
  // `argv` is captured so `finish_process` receives the program's own arguments with the run's
  // outcome.
  params.at_exit = [argv](const shell::RunOutcome& outcome) { finish_process(outcome, argv); };
  return params;
}

}  // namespace mirelon::desktop
