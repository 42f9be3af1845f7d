#pragma once
// Menus as GTK widgets: the application menu as a GtkMenuBar, the tray's as
// a GtkMenu. Item texts are shown as they are; predefined items use their
// '_' access keys.

#include <gtk/gtk.h>

#include <functional>
#include <string_view>

#include "shell/api/menu.h"

namespace mirelon::shell::gtk {

struct MenuActions {
  // An item with an id was chosen.
  std::function<void(std::string_view id)> on_item;
  // A predefined item was chosen.
  std::function<void(PredefinedAction action)> on_predefined;
};

// Main thread. New floating widgets; the actions are copied into them.
GtkWidget* build_menu_bar(const Menu& menu, const MenuActions& actions);
GtkWidget* build_menu(const Menu& menu, const MenuActions& actions);

}  // namespace mirelon::shell::gtk
