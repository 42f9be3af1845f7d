#pragma once
// GLib-object handles of the GTK backend, each in a unique_ptr with its
// deleter (the GIO ones come from shell/dbus).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "shell/dbus/gio_handles.h"

namespace mirelon::shell::gtk {

using gio::Object;
using gio::ref;

struct UserScriptUnref {
  void operator()(WebKitUserScript* script) const noexcept { webkit_user_script_unref(script); }
};
struct BytesUnref {
  void operator()(GBytes* bytes) const noexcept { g_bytes_unref(bytes); }
};

using UserScript = std::unique_ptr<WebKitUserScript, UserScriptUnref>;
using BytesHandle = std::unique_ptr<GBytes, BytesUnref>;

}  // namespace mirelon::shell::gtk
