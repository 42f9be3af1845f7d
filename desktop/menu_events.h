#pragma once
// Menu clicks and media keys become actions: the window `main` brought to
// the front, the program ended, or the events "media-control" and
// "app-menu" that tell the page what the user asked for.

#include <string_view>

#include "shell/api/desktop_app.h"

namespace mirelon::desktop {

inline constexpr std::string_view kMediaControlEvent = "media-control";
inline constexpr std::string_view kAppMenuEvent = "app-menu";

// Main thread. Every click on an item of the application or tray menu.
void handle_menu_event(shell::DesktopApp& app, std::string_view id);

// Main thread. A registered media key with its action id: a press emits
// "media-control", a release nothing.
void handle_media_key(shell::DesktopApp& app, std::string_view action_id, shell::ShortcutState state);

// Main thread. Shows, restores and focuses the window `main`, each step
// tried even when the one before failed; nothing without the window.
void bring_up_main(shell::DesktopApp& app);

}  // namespace mirelon::desktop
