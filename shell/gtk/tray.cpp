/*
 * Shows the tray icon through an AppIndicator subclass whose fallback hooks are cleared, built
 * only when the StatusNotifier watcher name is seen on the session bus. Tray starts the watch in
 * its constructor and ends it in its destructor. The appeared callback builds the item once. The
 * vanished callback logs a missing host once, and only while no item exists.
 */
#include "shell/gtk/tray.h"

#include <utility>

#include "core/base/diagnostics.h"

namespace {

// An AppIndicator that never falls back to a GtkStatusIcon: with no host
// it simply waits for one.
struct MirelonTrayItem {
  AppIndicator parent;
};
struct MirelonTrayItemClass {
  AppIndicatorClass parent_class;
};

G_DEFINE_TYPE(MirelonTrayItem, mirelon_tray_item, APP_INDICATOR_TYPE)

void mirelon_tray_item_class_init(MirelonTrayItemClass* item_class) {
  AppIndicatorClass* indicator_class = APP_INDICATOR_CLASS(item_class);
  // Cleared on the class, so every instance of this type lacks them; the instance init adds
  // nothing.
  indicator_class->fallback = nullptr;
  indicator_class->unfallback = nullptr;
}

void mirelon_tray_item_init(MirelonTrayItem*) {}

}  // namespace

namespace mirelon::shell::gtk {

Tray::Tray(GDBusConnection* bus, std::string id, TrayIcon tray, std::optional<std::filesystem::path> icon_file,
           MenuActions actions)
    : id_(std::move(id)), tray_(std::move(tray)), icon_file_(std::move(icon_file)), actions_(std::move(actions)) {
  if (bus == nullptr) return;
  // GLib calls one of the two handlers once the watch starts, so a host already present builds the
  // item at once. `this` is the user data, so Tray must stay at one address until the destructor
  // removes the watch.
  watch_ = g_bus_watch_name_on_connection(bus, kStatusNotifierWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                          &Tray::on_host_appeared, &Tray::on_host_vanished, this, nullptr);
}

Tray::~Tray() {
  if (watch_ != 0) g_bus_unwatch_name(watch_);
}

void Tray::on_host_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  static_cast<Tray*>(self)->make_item();
}

void Tray::on_host_vanished(GDBusConnection*, const gchar*, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  if (tray->item_ != nullptr || tray->absence_told_) return;
  tray->absence_told_ = true;
  core::diagnostic(std::string("[desktop] no tray yet: no tray host on the session bus (") + kStatusNotifierWatcher +
                   "); the icon shows when one appears");
}

void Tray::make_item() {
  if (item_ != nullptr) return;
  item_.reset(APP_INDICATOR(g_object_new(mirelon_tray_item_get_type(), "id", id_.c_str(), "category",
                                         "ApplicationStatus", "icon-name", "", nullptr)));
  app_indicator_set_title(item_.get(), tray_.title.c_str());
  // The file's whole path as the icon's name, with no theme path.
  if (icon_file_) app_indicator_set_icon_full(item_.get(), icon_file_->c_str(), tray_.title.c_str());
  GtkWidget* menu = build_menu(tray_.menu, actions_);
  gtk_widget_show_all(menu);
  app_indicator_set_menu(item_.get(), GTK_MENU(menu));
  app_indicator_set_status(item_.get(), APP_INDICATOR_STATUS_ACTIVE);
}

}  // namespace mirelon::shell::gtk
