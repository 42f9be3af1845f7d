#pragma once
// A tray host of a test's own on the session bus, as a desktop's panel is
// one: it owns org.kde.StatusNotifierWatcher at /StatusNotifierWatcher,
// takes the item an indicator registers, and clicks entries of the item's
// menu through the menu the item exports (com.canonical.dbusmenu), as a panel
// does when a person picks one. It answers the bus on a thread of its own,
// so that whoever started it (a test's thread, or the main thread of the
// program under test) need not run a loop for it.
//
// With a watcher on the bus the indicator registers its item as it does on
// a desktop, and the host finds the menu where the item says it is; the
// indicator never falls back to a GtkStatusIcon (a path of its own that no
// desktop with a panel takes).

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/base/result.h"
#include "shell/dbus/gio_handles.h"

namespace mirelon::test {

class TrayHost {
 public:
  // An item as it registered: where its object lives on the bus.
  struct Item {
    std::string bus_name;
    std::string path;
  };

  // Any thread. Answers once the host owns the watcher's name on the session
  // bus of the environment, so that an indicator started afterwards finds
  // it. Fails without a session bus or when another watcher holds the name.
  static core::Result<std::unique_ptr<TrayHost>> start();
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  // Any thread; blocks up to `limit`. The item registered last, or none.
  std::optional<Item> wait_for_item(std::chrono::seconds limit);
  // Any thread; blocks on the bus. Clicks the entry labelled `label` of the
  // item's menu.
  core::Status click(const Item& item, std::string_view label);

 private:
  TrayHost();
  // The host's thread: connects, registers the watcher and owns its name.
  core::Status serve();
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError**, gpointer self);

  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  shell::gio::Object<GDBusConnection> bus_;
  guint registration_ = 0;
  std::mutex mutex_;
  std::condition_variable registered_;
  std::optional<Item> item_;
};

}  // namespace mirelon::test
