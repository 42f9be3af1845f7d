/*
 * Two scoped X11 test fixtures, each opening its own display connection in its constructor and
 * closing it in its destructor. KeyHolder grabs the play key's keycode on the root window under
 * any modifier for as long as its connection lives. KeymapWithout saves each keycode row holding
 * the named keysym, blanks those entries on the server, and writes the saved rows back on
 * destruction. With no display, both stay inert.
 */
#include "tests/desktop/x11_key_holder.h"

#include <X11/Xlib.h>

#include <cstddef>

namespace mirelon::test {

KeyHolder::KeyHolder() : display_(XOpenDisplay(nullptr)) {
  auto* display = static_cast<Display*>(display_);
  if (display == nullptr) return;
  const KeyCode code = XKeysymToKeycode(display, XStringToKeysym("XF86AudioPlay"));
  XGrabKey(display, code, AnyModifier, DefaultRootWindow(display), True, GrabModeAsync, GrabModeAsync);
  // Waits until the server has taken the grab, so the key is held once the constructor returns.
  XSync(display, False);
}

KeyHolder::~KeyHolder() {
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

KeymapWithout::KeymapWithout(const char* key_name) : display_(XOpenDisplay(nullptr)) {
  auto* display = static_cast<Display*>(display_);
  if (display == nullptr) return;
  const KeySym gone = XStringToKeysym(key_name);
  int min_keycode = 0;
  int max_keycode = 0;
  XDisplayKeycodes(display, &min_keycode, &max_keycode);
  // The range is inclusive: keycodes 8 to 255 give 248 rows.
  const int count = max_keycode - min_keycode + 1;
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min_keycode), count, &per_keycode_);
  if (map == nullptr) return;
  for (int k = 0; k < count; ++k) {
    // The map is flat, count rows of per_keycode_ keysyms each; the product is widened before the
    // multiplication.
    KeySym* row = map + static_cast<std::ptrdiff_t>(k) * per_keycode_;
    bool has = false;
    for (int i = 0; i < per_keycode_; ++i) has = has || row[i] == gone;
    if (!has) continue;
    // The row is saved before blanking so the destructor can restore it exactly.
    saved_.push_back(Saved{min_keycode + k, std::vector<unsigned long>(row, row + per_keycode_)});
    for (int i = 0; i < per_keycode_; ++i) {
      if (row[i] == gone) row[i] = NoSymbol;
    }
    XChangeKeyboardMapping(display, min_keycode + k, per_keycode_, row, 1);
  }
  XFree(map);
  XSync(display, False);
}

KeymapWithout::~KeymapWithout() {
  auto* display = static_cast<Display*>(display_);
  if (display == nullptr) return;
  for (Saved& saved : saved_) {
    // Converted back to KeySym for the Xlib call.
    std::vector<KeySym> row(saved.keysyms.begin(), saved.keysyms.end());
    XChangeKeyboardMapping(display, saved.keycode, per_keycode_, row.data(), 1);
  }
  XSync(display, False);
  XCloseDisplay(display);
}

}  // namespace mirelon::test
