#pragma once
// The settings of one window with its web view, as the configuration holds
// them and a backend creates the window from them. Each member starts at the
// shell's own default; the configuration sets only what differs.

#include <optional>
#include <string>
#include <vector>

namespace mirelon::shell {

enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class WindowTheme { Light, Dark };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };
// The shell has one scroll-bar style of its own: the web view's.
enum class ScrollBarStyle { Default };

struct WindowPosition {
  int x = 0;
  int y = 0;

  friend bool operator==(const WindowPosition&, const WindowPosition&) = default;
};

struct RgbaColor {
  unsigned char r = 0, g = 0, b = 0, a = 255;

  friend bool operator==(const RgbaColor&, const RgbaColor&) = default;
};

struct WindowSettings {
  // The window's label; "main" is the application's one window.
  std::string label = "main";
  // The page, a path of the embedded front end.
  std::string page = "index.html";
  std::string title;

  // Sizes in logical pixels.
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  std::optional<int> max_width;
  std::optional<int> max_height;
  // None: the window manager places the window.
  std::optional<WindowPosition> position;
  bool centered = false;

  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool visible = true;
  bool focused = true;  // takes the focus when created
  bool focusable = true;
  bool decorations = true;
  bool shadow = true;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool content_protected = false;

  // Whether the shell creates the window by itself at start; the program's
  // setup creates `main` itself.
  bool create_at_start = true;
  // Kept as the configuration gives them; a GTK window has no hidden title
  // and no overlay title bar, so the GTK backend shows a normal frame.
  bool title_hidden = false;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;

  // The web view.
  bool drag_drop = true;  // files dropped on the window go to the shell
  bool scripts_enabled = true;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool private_browsing = false;
  bool https_scheme = false;
  bool link_previews = true;
  // Developer tools (the web inspector); not set, which is off.
  bool devtools = false;

  // Not set: the web view's and the desktop's own.
  std::optional<RgbaColor> background_color;
  std::optional<BackgroundThrottling> background_throttling;
  std::optional<WindowTheme> theme;
  std::optional<std::vector<std::string>> window_effects;
  std::optional<bool> prevent_overflow;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;

  // None unless set.
  std::optional<std::string> user_agent;
  std::optional<std::string> window_class;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> browser_arguments;
  std::optional<std::string> parent;  // the parent window's label
  std::optional<std::string> proxy_url;
  std::optional<std::string> data_folder;
  std::optional<std::string> data_store_identifier;

  friend bool operator==(const WindowSettings&, const WindowSettings&) = default;
};

}  // namespace mirelon::shell
