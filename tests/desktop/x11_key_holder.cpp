#include "tests/desktop/x11_key_holder.h"

#include <X11/Xlib.h>

namespace mirelon::test {

KeyHolder::KeyHolder() : display_(XOpenDisplay(nullptr)) {
  auto* display = static_cast<Display*>(display_);
  if (display == nullptr) return;
  const KeyCode code = XKeysymToKeycode(display, XStringToKeysym("XF86AudioPlay"));
  XGrabKey(display, code, AnyModifier, DefaultRootWindow(display), True, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
}

KeyHolder::~KeyHolder() {
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

}  // namespace mirelon::test
