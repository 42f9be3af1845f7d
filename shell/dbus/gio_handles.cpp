/*
 * Turns a GError into text, and opens bus connections that report a failure as a diagnostic.
 */
#include "shell/dbus/gio_handles.h"

#include "core/base/diagnostics.h"

namespace mirelon::shell::gio {

std::string error_text(const GError* error) {
  // A null error and a null message both read as "unknown error".
  if (error == nullptr) return "unknown error";
  return error->message != nullptr ? error->message : "unknown error";
}

Object<GDBusConnection> connect_bus(GBusType type) {
  GError* raw = nullptr;
  Object<GDBusConnection> connection(g_bus_get_sync(type, nullptr, &raw));
  Error error(raw);
  // The caller still gets the null connection and decides what a missing bus means.
  if (connection == nullptr) {
    core::diagnostic(std::string("[desktop] no ") + (type == G_BUS_TYPE_SYSTEM ? "system" : "session") +
                     " bus: " + error_text(error.get()));
  }
  return connection;
}

}  // namespace mirelon::shell::gio
