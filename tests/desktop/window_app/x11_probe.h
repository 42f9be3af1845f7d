#pragma once
// What the window manager is told of a window's minimum size (Xlib kept in
// a file of its own: its macros clash with ours).

#include <gtk/gtk.h>

#include <optional>
#include <utility>

namespace mirelon::test {

// Main thread. The minimum size in the window's WM_NORMAL_HINTS, if any.
std::optional<std::pair<int, int>> minimum_size_hint(GtkWindow* window);

}  // namespace mirelon::test
