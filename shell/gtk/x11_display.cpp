/*
 * Asks GDK's default display whether it is X11, and whether a named keysym is reachable in keymap
 * group 0.
 */
#include "shell/gtk/x11_display.h"

#include <gdk/gdkx.h>

namespace mirelon::shell::gtk {

bool display_is_x11() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && GDK_IS_X11_DISPLAY(display);
}

bool key_on_keymap(const char* key_name) {
  const guint keyval = gdk_keyval_from_name(key_name);
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  if (keyval == GDK_KEY_VoidSymbol || keymap == nullptr) return false;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (!gdk_keymap_get_entries_for_keyval(keymap, keyval, &keys, &count)) return false;
  bool found = false;
  // Any entry in group 0 suffices; entries of other groups are ignored. The array from GDK is
  // freed with g_free either way.
  for (gint i = 0; i < count; ++i) found = found || keys[i].group == 0;
  g_free(keys);
  return found;
}

}  // namespace mirelon::shell::gtk
