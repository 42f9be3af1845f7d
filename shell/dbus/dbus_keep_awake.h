#pragma once
// Keep-awake over D-Bus. A request asks two services, each with a 1 s
// answer limit:
//   the screen saver on the session bus (the display stays on):
//     org.freedesktop.ScreenSaver.Inhibit(application, reason) -> cookie
//   logind on the system bus (no sleep when idle):
//     org.freedesktop.login1.Manager.Inhibit("idle", application, reason,
//     "block") -> a descriptor that holds the lock while it is open
// Only "idle" is inhibited: a "sleep" block would also refuse a suspend the
// user asks for. One service holding the request is success (a diagnostic
// names the one that refused); both refusing fails with both errors.
// Releasing calls UnInhibit with the cookie and closes the descriptor; a
// process that ends loses both by itself.

#include <gio/gio.h>

#include <chrono>

#include "shell/api/keep_awake.h"
#include "shell/dbus/gio_handles.h"

namespace mirelon::shell {

inline constexpr std::chrono::milliseconds kKeepAwakeAnswerLimit{1000};

class DbusKeepAwake final : public KeepAwake {
 public:
  // The creator's bus connections; either may be null (no such bus), and
  // that service then refuses every request.
  DbusKeepAwake(GDBusConnection* session_bus, GDBusConnection* system_bus)
      : session_(gio::ref(session_bus)), system_(gio::ref(system_bus)) {}

  // The calling thread; blocks up to 1 s for each service.
  core::Result<std::unique_ptr<KeepAwakeRequest>> take(const KeepAwakeReason& reason) override;

 private:
  gio::Object<GDBusConnection> session_;
  gio::Object<GDBusConnection> system_;
};

}  // namespace mirelon::shell
