#pragma once
// A tray host of the test's own on the session bus, as a desktop panel
// would be: it owns org.kde.StatusNotifierWatcher at /StatusNotifierWatcher,
// takes the items that register, and clicks an item of an item's menu
// through the item's dbusmenu (com.canonical.dbusmenu), as a panel does when
// a person picks it. Its service runs on a thread of its own.

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "shell/dbus/gio_handles.h"

namespace mirelon::test {

class FakeTrayHost {
 public:
  // An item as it registered: its bus name and object path.
  struct Item {
    std::string bus_name;
    std::string path;
  };

  // Owns the watcher's name on the session bus of the environment;
  // started() says whether it could.
  FakeTrayHost();
  ~FakeTrayHost();
  FakeTrayHost(const FakeTrayHost&) = delete;
  FakeTrayHost& operator=(const FakeTrayHost&) = delete;

  // Why the host could not start, or none.
  const std::optional<std::string>& failure() const { return failure_; }
  // Test thread; the first item to register, waiting up to `limit`.
  std::optional<Item> wait_for_item(std::chrono::seconds limit);
  // Test thread. Sends "clicked" to the entry labelled `label` of the
  // item's menu; fails with why it could not.
  std::optional<std::string> click(const Item& item, const std::string& label);

 private:
  static void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError**, gpointer self);

  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  shell::gio::Object<GDBusConnection> bus_;
  guint registration_ = 0;
  std::optional<std::string> failure_;
  std::mutex mutex_;
  std::condition_variable registered_;
  std::optional<Item> item_;
};

}  // namespace mirelon::test
