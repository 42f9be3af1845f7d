#pragma once
// What a tray host does when a person clicks an item of the program's tray
// menu: reads the menu the indicator exports over D-Bus
// (com.canonical.dbusmenu) and sends the item a "clicked" event.

#include <string_view>

#include "core/base/result.h"

namespace mirelon::test {

// Any thread but the main thread, which must be running its loop (the
// indicator answers there); blocks on the session bus. Clicks the item of
// the program's own tray menu whose label is `label`.
core::Status activate_tray_item(std::string_view label);

}  // namespace mirelon::test
