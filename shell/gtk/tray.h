#pragma once
// The tray icon as a StatusNotifierItem (libayatana-appindicator), made only
// while a StatusNotifier host is on the session bus: at once when one is
// there, else as soon as one appears ("org.kde.StatusNotifierWatcher").
// Once made, the item follows the host by itself (it registers again when
// a host comes back).
//
// The library's own answer to a missing host, a GtkStatusIcon, is never
// taken: it has no place on Wayland (a Gtk-CRITICAL at every start), and
// building its icon reads past the end of the icon theme's search path.

#include <gio/gio.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <optional>
#include <string>

#include "shell/api/menu.h"
#include "shell/dbus/gio_handles.h"
#include "shell/gtk/gtk_menus.h"

namespace mirelon::shell::gtk {

inline constexpr const char* kStatusNotifierWatcher = "org.kde.StatusNotifierWatcher";

class Tray {
 public:
  // Main thread. Starts watching `bus` for a host; without a bus there is
  // none and no icon. `icon_file` is the icon's image (none: no icon).
  Tray(GDBusConnection* bus, std::string id, TrayIcon tray, std::optional<std::filesystem::path> icon_file,
       MenuActions actions);
  // Main thread. Stops watching and takes the item off the bus.
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

 private:
  static void on_host_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void on_host_vanished(GDBusConnection*, const gchar*, gpointer self);
  void make_item();

  const std::string id_;
  const TrayIcon tray_;
  const std::optional<std::filesystem::path> icon_file_;
  const MenuActions actions_;
  guint watch_ = 0;
  gio::Object<AppIndicator> item_;
  bool absence_told_ = false;
};

}  // namespace mirelon::shell::gtk
