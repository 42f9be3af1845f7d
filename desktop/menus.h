#pragma once
// The application menu (the window's menu bar) and the tray icon with its
// menu. Ids are what the menu handler receives; texts are shown as they are.

#include <optional>
#include <string_view>

#include "shell/api/menu.h"

namespace mirelon::desktop {

inline constexpr std::string_view kMenuAbout = "about";
inline constexpr std::string_view kMenuCheckUpdates = "check-updates";
inline constexpr std::string_view kMenuPlayPause = "playpause";
inline constexpr std::string_view kMenuNext = "next";
inline constexpr std::string_view kMenuPrevious = "previous";
inline constexpr std::string_view kMenuStop = "stop";
inline constexpr std::string_view kMenuShow = "show";
inline constexpr std::string_view kMenuQuit = "quit";

// "Mirelon": about, check for updates, separator, hide, hide others,
// separator, exit. "Playback": play/pause, separator, next song, previous
// song, separator, stop.
shell::Menu app_menu();

// Play/pause, next song, previous song, stop, separator, show, quit; the
// title "Mirelon"; the application's default window icon, when it has one.
shell::TrayIcon tray_icon(const std::optional<shell::Icon>& icon);

}  // namespace mirelon::desktop
