#include "shell/gtk/x11_display.h"

#include <gdk/gdkx.h>

namespace mirelon::shell::gtk {

bool display_is_x11() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && GDK_IS_X11_DISPLAY(display);
}

}  // namespace mirelon::shell::gtk
