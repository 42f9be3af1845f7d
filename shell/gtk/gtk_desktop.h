#pragma once
// The GTK backend of the desktop shell: one GtkApplication
// "app.mirelon.desktop" (a second launch brings the first one's window
// `main` up and ends; without a session bus the program runs alone), its
// windows, the application menu as their menu bar, the tray icon
// (libayatana-appindicator), global media keys (keybinder), the media
// player on the session bus, keep-awake over D-Bus, and SIGTERM and SIGINT
// ending the loop like "Quit".

#include <memory>
#include <optional>

#include "shell/api/desktop_app.h"
#include "shell/api/keep_awake.h"

namespace mirelon::shell::gtk {

// Main thread. Initialises GTK (fails without a display) and builds the
// shell; nothing is shown until the setup step runs inside run().
core::Result<std::unique_ptr<DesktopShell>> build_gtk_shell(AppBuilder builder, ShellConfig config);

// Main thread. Keep-awake over the session and system buses (null buses
// refuse), for the setup step's KeepAwakeState.
std::shared_ptr<KeepAwake> make_dbus_keep_awake();

}  // namespace mirelon::shell::gtk
