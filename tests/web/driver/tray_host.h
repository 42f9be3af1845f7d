#pragma once
// A tray host on the session bus, as a desktop's panel is one: it owns the
// StatusNotifierWatcher name, takes the program's item when the indicator
// registers it, and clicks the item's menu entries through the menu the
// item exports (com.canonical.dbusmenu).
//
// With a watcher on the bus the indicator registers its item as it does on
// a desktop, and the host finds the menu where the item says it is; the
// indicator never falls back to a GtkStatusIcon (a path of its own that no
// desktop with a panel takes).

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <gio/gio.h>

#include "core/base/result.h"

namespace mirelon::test {

class TrayHost {
 public:
  // Main thread, before the shell is built: the watcher must be on the bus
  // before the indicator looks for it. Fails without a session bus or when
  // another watcher holds the name.
  static core::Result<std::unique_ptr<TrayHost>> start();
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  // Any thread but the main thread, whose loop must run (the watcher and
  // the indicator answer there); blocks on the bus, and up to 30 s for the
  // item to register. Clicks the entry labelled `label` of the item's menu.
  core::Status click(std::string_view label);

 private:
  struct Item {
    std::string sender;
    std::string path;
  };

  explicit TrayHost(GDBusConnection* bus) : bus_(bus) {}
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError**, gpointer self);

  GDBusConnection* bus_;
  guint registration_ = 0;
  std::mutex mutex_;
  std::condition_variable registered_;
  std::optional<Item> item_;
};

}  // namespace mirelon::test
