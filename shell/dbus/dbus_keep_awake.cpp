/*
 * Takes a keep-awake request from the screen saver and from logind, each with a blocking D-Bus
 * call, and wraps whatever either granted in a DbusRequest. take asks both services in turn and
 * fails only when both refuse. The request holds a session-bus reference, the screen saver's
 * cookie when one was given, and logind's descriptor or -1. Destroying it calls UnInhibit with the
 * cookie and closes the descriptor.
 */
#include "shell/dbus/dbus_keep_awake.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "core/base/diagnostics.h"

namespace mirelon::shell {
namespace {

// The answer limit in milliseconds, as the int that the GDBus calls take for their timeout.
constexpr int kAnswerLimitMs = static_cast<int>(kKeepAwakeAnswerLimit.count());

class DbusRequest final : public KeepAwakeRequest {
 public:
  DbusRequest(gio::Object<GDBusConnection> session, std::optional<std::uint32_t> cookie, int idle_lock)
      : session_(std::move(session)), cookie_(cookie), idle_lock_(idle_lock) {}

  // Runs on whichever thread destroys the request, and may block up to the answer limit for
  // UnInhibit; a failure there is only reported.
  ~DbusRequest() override {
    if (cookie_) {
      GError* raw = nullptr;
      gio::Variant reply(g_dbus_connection_call_sync(
          session_.get(), "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
          "org.freedesktop.ScreenSaver", "UnInhibit", g_variant_new("(u)", *cookie_), nullptr,
          G_DBUS_CALL_FLAGS_NONE, kAnswerLimitMs, nullptr, &raw));
      // Wrapping the error frees it on every path.
      gio::Error error(raw);
      if (reply == nullptr) {
        core::diagnostic("[desktop] the screen saver did not take back its keep-awake request: " +
                         gio::error_text(error.get()));
      }
    }
    // Closing logind's descriptor releases the idle lock; -1 means logind never granted one.
    if (idle_lock_ >= 0) close(idle_lock_);
  }

 private:
  gio::Object<GDBusConnection> session_;
  std::optional<std::uint32_t> cookie_;
  int idle_lock_;
};

core::Result<std::uint32_t> inhibit_screen_saver(GDBusConnection* bus, const KeepAwakeReason& reason) {
  if (bus == nullptr) return core::fail("no session bus");
  GError* raw = nullptr;
  // NO_AUTO_START stops the bus from launching a screen saver that is not running, so the call
  // fails instead.
  gio::Variant reply(g_dbus_connection_call_sync(
      bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
      "Inhibit", g_variant_new("(ss)", reason.application.c_str(), reason.reason.c_str()),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kAnswerLimitMs, nullptr, &raw));
  gio::Error error(raw);
  if (reply == nullptr) return core::fail(gio::error_text(error.get()));
  std::uint32_t cookie = 0;
  g_variant_get(reply.get(), "(u)", &cookie);
  return cookie;
}

core::Result<int> inhibit_idle(GDBusConnection* bus, const KeepAwakeReason& reason) {
  if (bus == nullptr) return core::fail("no system bus");
  GError* raw = nullptr;
  GUnixFDList* raw_fds = nullptr;
  // The descriptor comes back in a separate fd list; the reply's (h) holds only its index into
  // that list.
  gio::Variant reply(g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
      g_variant_new("(ssss)", "idle", reason.application.c_str(), reason.reason.c_str(), "block"),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kAnswerLimitMs, nullptr, &raw_fds, nullptr,
      &raw));
  gio::Error error(raw);
  gio::Object<GUnixFDList> fds(raw_fds);
  if (reply == nullptr) return core::fail(gio::error_text(error.get()));
  gint32 index = -1;
  g_variant_get(reply.get(), "(h)", &index);
  // Without an fd list, the index would point at nothing.
  if (fds == nullptr) return core::fail("logind answered without a descriptor");
  raw = nullptr;
  const int fd = g_unix_fd_list_get(fds.get(), index, &raw);
  error.reset(raw);
  if (fd < 0) return core::fail(gio::error_text(error.get()));
  return fd;
}

}  // namespace

core::Result<std::unique_ptr<KeepAwakeRequest>> DbusKeepAwake::take(const KeepAwakeReason& reason) {
  core::Result<std::uint32_t> cookie = inhibit_screen_saver(session_.get(), reason);
  core::Result<int> idle = inhibit_idle(system_.get(), reason);
  if (!cookie.ok() && !idle.ok()) {
    return core::fail("the screen saver: " + cookie.error().text + "; logind: " + idle.error().text);
  }
  if (!cookie.ok()) {
    core::diagnostic("[desktop] keep-awake without the screen saver: " + cookie.error().text);
  }
  if (!idle.ok()) core::diagnostic("[desktop] keep-awake without logind: " + idle.error().text);
  return std::unique_ptr<KeepAwakeRequest>(std::make_unique<DbusRequest>(
      gio::ref(session_.get()), cookie.ok() ? std::optional(cookie.value()) : std::nullopt,
      idle.ok() ? idle.value() : -1));
}

}  // namespace mirelon::shell
