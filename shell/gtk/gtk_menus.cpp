/*
 * Builds GTK menu widgets from a Menu's entry tree. fill walks a list of entries, and entry_widget
 * makes one widget per entry, calling fill again for each submenu. connect attaches a heap copy of
 * the actions, together with the item's id or predefined action, to the item's "activate" signal.
 * on_activate reads that copy and calls on_item or on_predefined.
 */
#include "shell/gtk/gtk_menus.h"

#include <string>
#include <variant>

namespace mirelon::shell::gtk {
namespace {

// Each connected item owns its own copy of the actions, so the callbacks outlive the caller's
// MenuActions.
struct ItemAction {
  MenuActions actions;
  std::variant<std::string, PredefinedAction> what;
};

// A string holds the item's id and goes to on_item; any other value goes to on_predefined. A
// callback that is not set makes the choice do nothing.
void on_activate(GtkMenuItem*, gpointer data) {
  const auto* action = static_cast<const ItemAction*>(data);
  if (const auto* id = std::get_if<std::string>(&action->what)) {
    if (action->actions.on_item) action->actions.on_item(*id);
  } else if (action->actions.on_predefined) {
    action->actions.on_predefined(std::get<PredefinedAction>(action->what));
  }
}

void connect(GtkWidget* item, ItemAction action) {
  // The destroy notify deletes the heap copy when the handler goes, for example when the item
  // widget is destroyed.
  g_signal_connect_data(item, "activate", G_CALLBACK(&on_activate), new ItemAction(std::move(action)),
                        [](gpointer data, GClosure*) { delete static_cast<ItemAction*>(data); },
                        static_cast<GConnectFlags>(0));
}

// Declared ahead because entry_widget and fill call each other for nested submenus.
void fill(GtkMenuShell* shell, const std::vector<MenuEntry>& entries, const MenuActions& actions);

GtkWidget* entry_widget(const MenuEntry& entry, const MenuActions& actions) {
  if (const auto* item = std::get_if<MenuItem>(&entry)) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item->text.c_str());
    connect(widget, ItemAction{actions, item->id});
    return widget;
  }
  // Separators get no handler.
  if (std::holds_alternative<MenuSeparator>(entry)) return gtk_separator_menu_item_new();
  if (const auto* predefined = std::get_if<PredefinedItem>(&entry)) {
    // A '_' in the text marks the access key.
    GtkWidget* widget = gtk_menu_item_new_with_mnemonic(predefined->text.c_str());
    connect(widget, ItemAction{actions, predefined->action});
    return widget;
  }
  // Any entry that is none of the three cases above is taken as a Submenu.
  const auto& submenu = std::get<Submenu>(entry);
  GtkWidget* widget = gtk_menu_item_new_with_label(submenu.text.c_str());
  GtkWidget* menu = gtk_menu_new();
  // Nested entries share the same actions, so every depth reports to the same callbacks.
  fill(GTK_MENU_SHELL(menu), submenu.entries, actions);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), menu);
  return widget;
}

void fill(GtkMenuShell* shell, const std::vector<MenuEntry>& entries, const MenuActions& actions) {
  for (const MenuEntry& entry : entries) gtk_menu_shell_append(shell, entry_widget(entry, actions));
}

}  // namespace

GtkWidget* build_menu_bar(const Menu& menu, const MenuActions& actions) {
  GtkWidget* bar = gtk_menu_bar_new();
  fill(GTK_MENU_SHELL(bar), menu.entries, actions);
  return bar;
}

GtkWidget* build_menu(const Menu& menu, const MenuActions& actions) {
  GtkWidget* widget = gtk_menu_new();
  fill(GTK_MENU_SHELL(widget), menu.entries, actions);
  return widget;
}

}  // namespace mirelon::shell::gtk
