#pragma once
// Menus as plain trees: the application menu shown as the window's menu
// bar, and the tray icon with its menu. The program builds them; a backend
// shows them and reports each click on an item by its id.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace mirelon::shell {

// An item that sends its id to the menu handler when chosen.
struct MenuItem {
  std::string id;
  // Shown as it is: no mnemonic is parsed.
  std::string text;

  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct MenuSeparator {
  friend bool operator==(const MenuSeparator&, const MenuSeparator&) = default;
};

// Items that act by themselves and send no click.
enum class PredefinedAction {
  Hide,        // hides the window that shows the menu
  HideOthers,  // nothing on this platform
  Quit,        // ends the event loop: the exit path
};

struct PredefinedItem {
  PredefinedAction action;
  // The text shown; '_' marks the access key of the letter after it.
  std::string text;

  friend bool operator==(const PredefinedItem&, const PredefinedItem&) = default;
};

struct Submenu;
using MenuEntry = std::variant<MenuItem, MenuSeparator, PredefinedItem, Submenu>;

struct Submenu {
  std::string text;
  std::vector<MenuEntry> entries;

  friend bool operator==(const Submenu&, const Submenu&) = default;
};

struct Menu {
  std::vector<MenuEntry> entries;

  friend bool operator==(const Menu&, const Menu&) = default;
};

// An image as straight RGBA bytes, row by row.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;

  friend bool operator==(const Icon&, const Icon&) = default;
};

struct TrayIcon {
  Menu menu;
  // Hosts that show no tooltip show the title.
  std::string title;
  std::optional<Icon> icon;

  friend bool operator==(const TrayIcon&, const TrayIcon&) = default;
};

}  // namespace mirelon::shell
