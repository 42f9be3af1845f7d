#pragma once
// GLib and GIO handles, each in a unique_ptr with its deleter, and the one
// place a GError becomes text.

#include <gio/gio.h>

#include <memory>
#include <string>

namespace mirelon::shell::gio {

struct ObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
struct ErrorFree {
  void operator()(GError* error) const noexcept { g_error_free(error); }
};
struct VariantUnref {
  void operator()(GVariant* value) const noexcept { g_variant_unref(value); }
};

template <class T>
using Object = std::unique_ptr<T, ObjectUnref>;
using Error = std::unique_ptr<GError, ErrorFree>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// Takes a new reference (for handles given, not owned).
template <class T>
Object<T> ref(T* object) {
  return Object<T>(object != nullptr ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// The error's message; a D-Bus error's remote name is kept in front of it,
// since it says what the peer refused ("org.freedesktop.DBus.Error.ServiceUnknown: ...").
std::string error_text(const GError* error);

// A connection to the bus of that type, or null with a diagnostic that
// names the reason ("[desktop] no session bus: ...").
Object<GDBusConnection> connect_bus(GBusType type);

}  // namespace mirelon::shell::gio
