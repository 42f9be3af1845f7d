#pragma once
// Whether GDK's display is an X11 one (global keys are grabbed there). Kept
// apart: Xlib's headers define macros (Status, Bool) that clash with ours.

namespace mirelon::shell::gtk {

// Main thread, after GTK is initialised.
bool display_is_x11();

// Main thread, after GTK is initialised. Whether a key of the display's
// keymap produces the key named `key_name` ("XF86AudioPlay") in the first
// layout, the only one global keys are grabbed in.
bool key_on_keymap(const char* key_name);

}  // namespace mirelon::shell::gtk
