/*
 * Reads the minimum size a GTK window gives the X11 window manager in its WM_NORMAL_HINTS; on a
 * window not yet realised, or on a display that is not X11, it yields nothing.
 */
#include "tests/desktop/window_app/x11_probe.h"

#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace mirelon::test {

std::optional<std::pair<int, int>> minimum_size_hint(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return std::nullopt;
  XSizeHints hints{};
  long supplied = 0;
  if (!XGetWMNormalHints(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), &hints, &supplied)) return std::nullopt;
  // The minimum counts only when the hints carry PMinSize; without that flag min_width and
  // min_height hold no size.
  if ((hints.flags & PMinSize) == 0) return std::nullopt;
  return std::pair{hints.min_width, hints.min_height};
}

}  // namespace mirelon::test
