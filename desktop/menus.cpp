/*
 * Builds the menu bar and the tray menu from shared ids. `item()` gives each id its shown text,
 * and `handle_menu_event` later receives that same id on a click. The hide, hide-others and exit
 * entries are predefined actions with their own texts rather than ids.
 */
#include "desktop/menus.h"

#include <string>

namespace mirelon::desktop {
namespace {

using shell::MenuItem;
using shell::MenuSeparator;
using shell::PredefinedAction;
using shell::PredefinedItem;

// Maps an id to its text. Any id not listed, `kMenuQuit` included, gets "Quit".
MenuItem item(std::string_view id) {
  const std::string_view text = id == kMenuAbout          ? "About Mirelon"
                                : id == kMenuCheckUpdates ? "Check for Updates\u2026"
                                : id == kMenuPlayPause    ? "Play / Pause"
                                : id == kMenuNext         ? "Next Song"
                                : id == kMenuPrevious     ? "Previous Song"
                                : id == kMenuStop         ? "Stop"
                                : id == kMenuShow         ? "Show Mirelon"
                                                          : "Quit";
  return MenuItem{std::string(id), std::string(text)};
}

}  // namespace

shell::Menu app_menu() {
  // The predefined items' texts: the menu library's defaults, with GTK's
  // '_' where the Windows library writes '&'.
  shell::Submenu mirelon{"Mirelon",
                         {item(kMenuAbout), item(kMenuCheckUpdates), MenuSeparator{},
                          PredefinedItem{PredefinedAction::Hide, "_Hide"},
                          PredefinedItem{PredefinedAction::HideOthers, "Hide Others"}, MenuSeparator{},
                          PredefinedItem{PredefinedAction::Quit, "_Exit"}}};
  // Separators split play/pause from the song steps, and those from stop.
  shell::Submenu playback{"Playback",
                          {item(kMenuPlayPause), MenuSeparator{}, item(kMenuNext), item(kMenuPrevious),
                           MenuSeparator{}, item(kMenuStop)}};
  return shell::Menu{{std::move(mirelon), std::move(playback)}};
}

shell::TrayIcon tray_icon(const std::optional<shell::Icon>& icon) {
  // Only the tray menu carries the show and quit ids, which `handle_menu_event` turns into
  // bringing up `main` and `app.exit(0)`.
  shell::Menu menu{{item(kMenuPlayPause), item(kMenuNext), item(kMenuPrevious), item(kMenuStop), MenuSeparator{},
                    item(kMenuShow), item(kMenuQuit)}};
  // The icon is passed as given, so the tray may have none.
  return shell::TrayIcon{std::move(menu), "Mirelon", icon};
}

}  // namespace mirelon::desktop
