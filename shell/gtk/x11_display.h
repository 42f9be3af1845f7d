#pragma once
// Whether GDK's display is an X11 one (global keys are grabbed there). Kept
// apart: Xlib's headers define macros (Status, Bool) that clash with ours.

namespace mirelon::shell::gtk {

// Main thread, after GTK is initialised.
bool display_is_x11();

}  // namespace mirelon::shell::gtk
