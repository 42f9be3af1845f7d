#pragma once
// The desktop shell as the program sees it: the application at setup time
// and in the handlers (windows, menus, tray, global shortcuts, the media
// player on the session bus, events, exit), the builder that start-up fills
// (plugins, the command handler, the menu handler, the setup step) and the
// configuration a shell is built from. The GTK backend (shell/gtk) and the
// recording fake (shell/headless) implement it; only the program's main and
// the tests pick one.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "shell/api/app_handle.h"
#include "shell/api/invoke_request.h"
#include "shell/api/menu.h"
#include "shell/api/state_registry.h"
#include "shell/api/web_hooks.h"
#include "shell/api/window_settings.h"

namespace mirelon::shell {

// Where a call came from, as the command-access check needs it.
struct CallOrigin {
  std::string window;
  std::string webview;
  // The address of the page that called, as the web view reports it: the
  // application's own pages are those of the asset origin.
  std::string page_url;
};

// Main thread; never blocks. Success when the window's page may call
// `command` (an application command, or a shell command
// "plugin:module|name"), else the refusal text.
using AccessCheck = std::function<core::Status(std::string_view command, const CallOrigin& origin)>;

struct AppIdentity {
  std::string name;        // "Mirelon"
  std::string version;     // "0.7.3"
  std::string identifier;  // "app.mirelon.desktop"
};

// What a shell is built from: the program's configuration, in the shell's
// own terms.
struct ShellConfig {
  AppIdentity identity;
  std::vector<WindowSettings> windows;
  std::optional<Icon> default_window_icon;
  AssetServer assets;
  AccessCheck access;
  // Per plugin, its settings ("updater": {"endpoints": [...], "pubkey": ...}).
  nlohmann::ordered_json plugins = nlohmann::ordered_json::object();
};

class Window {
 public:
  virtual ~Window() = default;
  // Main thread; never block. Each may fail with the shell's text.
  virtual core::Status show() = 0;
  virtual core::Status unminimize() = 0;
  virtual core::Status set_focus() = 0;
  virtual core::Status hide() = 0;
};

enum class ShortcutState { Pressed, Released };

// Main thread. Called for every press and release of a registered key.
using ShortcutHandler = std::function<void(ShortcutState state)>;

// What the media player on the session bus forwards (MPRIS): PlayPause,
// Next and Previous as the actions "playpause", "next", "previous" (Play
// and Pause as "playpause" where they change the transport); Raise.
struct MediaPlayerHandlers {
  std::function<void(std::string_view action)> on_action;
  std::function<void()> on_raise;
};

class DesktopApp {
 public:
  virtual ~DesktopApp() = default;

  // Any thread; never blocks for long.
  virtual StateRegistry& states() = 0;
  virtual std::shared_ptr<AppHandle> handle() = 0;
  virtual const ShellConfig& config() const = 0;

  // Main thread. Creates the window and its web view, with the hooks
  // attached, and shows its page. Fails with the shell's text.
  virtual core::Status create_window(const WindowSettings& settings, WebHooks hooks) = 0;
  // Main thread. The window of that label, or null.
  virtual Window* window(std::string_view label) = 0;

  // Main thread. Whether this desktop lets the program register global
  // keys at all; fails with why not (a display where no program may grab
  // keys: "global keys need an X11 display, and this one is not").
  virtual core::Status global_keys_available() = 0;
  // Main thread. Registers a global key by its W3C code name
  // ("MediaPlayPause"), with no modifiers. Fails with a text (another
  // program holds the key; the keymap has no such key; no display to grab
  // it on).
  virtual core::Status register_shortcut(std::string_view key, ShortcutHandler handler) = 0;
  // Main thread. Offers the media player on the session bus.
  virtual core::Status serve_media_player(MediaPlayerHandlers handlers) = 0;

  // Main thread. The application menu, shown as the menu bar of every
  // window; the tray icon with its menu. Fail with the shell's text.
  virtual core::Status set_app_menu(const Menu& menu) = 0;
  virtual core::Status create_tray(const TrayIcon& tray) = 0;

  // Any thread; never blocks. Sends an event to every page.
  core::Status emit(std::string_view name, const nlohmann::ordered_json& payload) {
    return handle()->emit(name, payload);
  }

  // Any thread; never blocks. Ends the event loop with `code`: the exit
  // event follows.
  virtual void exit(int code) = 0;
  // Any thread; never blocks. The same, and then the program starts anew.
  virtual void restart() = 0;
};

// A module of the shell's own commands ("plugin:notification|notify").
class ShellPlugin {
 public:
  virtual ~ShellPlugin() = default;
  // The module's name in command keys.
  virtual std::string_view name() const = 0;
  // Main thread; must not block. True when the module has `command`: it
  // then answers through the request's reply, now or from a task. False
  // leaves the request untouched.
  virtual bool invoke(std::string_view command, InvokeRequest& request, DesktopApp& app) = 0;
};

// Main thread. A click on a menu or tray item, by the item's id.
using MenuHandler = std::function<void(DesktopApp& app, std::string_view id)>;
// Main thread, once, when the event loop is ready and before the page can
// call anything. An error stops the program.
using SetupStep = std::function<core::Status(DesktopApp& app)>;

enum class RunEvent {
  Ready,          // after the setup step
  ExitRequested,  // an exit was asked for; the loop ends next
  Exit,           // the loop is ending
};

// Main thread. Every run event, after the shell has handled it.
using RunEventHandler = std::function<void(DesktopApp& app, RunEvent event)>;

// What start-up hands the shell, in the order start-up sets it.
struct AppBuilder {
  std::vector<std::unique_ptr<ShellPlugin>> plugins;
  CommandHandler command_handler;
  MenuHandler menu_handler;
  SetupStep setup;
};

struct RunOutcome {
  int code = 0;
  // The page asked for a restart (the process plugin).
  bool restart = false;
  // The setup step's error; the loop did not run.
  std::optional<std::string> setup_error;
};

class DesktopShell {
 public:
  virtual ~DesktopShell() = default;
  // Main thread. Runs the setup step, then the event loop, until it ends;
  // `on_event` sees every run event, the exit event last.
  virtual RunOutcome run(RunEventHandler on_event) = 0;
};

}  // namespace mirelon::shell
