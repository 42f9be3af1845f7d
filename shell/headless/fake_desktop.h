#pragma once
// The recording fake of the desktop shell: it builds from the same builder
// and configuration as the GTK backend, runs the setup step and the run
// events as that backend does, and writes down everything the program asks
// of it (windows, menus, tray, keys, the media player, exits) in one log.
// Tests drive it as a person would: clicking menu items, pressing keys,
// calling commands from the page.
//
//   FakeDesktop desktop(std::move(builder), std::move(config));
//   desktop.while_running([](FakeDesktop& d) { d.click_menu("quit"); });
//   shell::RunOutcome outcome = desktop.run(handle_run_event);

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/api/desktop_app.h"
#include "shell/api/runtime.h"
#include "shell/headless/recording.h"
#include "shell/headless/recording_app.h"
#include "shell/headless/recording_view.h"

namespace mirelon::shell::headless {

class FakeWindow final : public Window {
 public:
  FakeWindow(WindowSettings settings, WebHooks hooks, std::vector<std::string>& log)
      : settings_(std::move(settings)), hooks_(std::move(hooks)), log_(log) {}

  core::Status show() override;
  core::Status unminimize() override;
  core::Status set_focus() override;
  core::Status hide() override;

  const WindowSettings& settings() const { return settings_; }
  const WebHooks& hooks() const { return hooks_; }
  bool visible = true;
  bool minimized = false;
  bool focused = true;

 private:
  WindowSettings settings_;
  WebHooks hooks_;
  std::vector<std::string>& log_;
};

class FakeDesktop final : public DesktopShell, public DesktopApp {
 public:
  FakeDesktop(AppBuilder builder, ShellConfig config);
  ~FakeDesktop() override;

  // --- DesktopShell ---
  RunOutcome run(RunEventHandler on_event) override;

  // --- DesktopApp ---
  StateRegistry& states() override { return *states_; }
  std::shared_ptr<AppHandle> handle() override { return app_; }
  const ShellConfig& config() const override { return config_; }
  core::Status create_window(const WindowSettings& settings, WebHooks hooks) override;
  Window* window(std::string_view label) override;
  core::Status global_keys_available() override;
  core::Status register_shortcut(std::string_view key, ShortcutHandler handler) override;
  core::Status serve_media_player(MediaPlayerHandlers handlers) override;
  core::Status set_app_menu(const Menu& menu) override;
  core::Status create_tray(const TrayIcon& tray) override;
  void exit(int code) override;
  void restart() override;

  // --- The test's side ---

  // Before run: what happens while the loop runs (after the ready event).
  // Without it, or when it asks for no exit, the loop ends as when the last
  // window closes: code 0.
  void while_running(std::function<void(FakeDesktop&)> script) { script_ = std::move(script); }
  // Before run: registering this key fails with `text`.
  void refuse_key(std::string key, std::string text) { refused_keys_[std::move(key)] = std::move(text); }
  // Before run: no global key can be registered, for `text` (as on a
  // Wayland display).
  void refuse_global_keys(std::string text) { global_keys_refusal_ = std::move(text); }
  // Before run: creating a window fails with `text`.
  void refuse_windows(std::string text) { window_refusal_ = std::move(text); }

  // A click on the menu item `id`, as the menu handler receives it.
  void click_menu(std::string_view id);
  // A predefined item of the application menu: it acts by itself.
  void choose(PredefinedAction action);
  // A registered key going down or up; false when the key is not registered.
  bool key(std::string_view key, ShortcutState state);
  // A method of the media player ("PlayPause", "Next", "Previous", "Raise",
  // "Stop"); false when no player is served.
  bool media_player(std::string_view method);
  // A call from the page `page_url` of window `main`.
  CallId invoke(std::string command, nlohmann::json args = nlohmann::json::object(),
                std::string page_url = "mirelon://localhost/index.html");

  // Everything asked of the shell, in order: "window main", "shortcut
  // MediaPlayPause", "media player", "app menu", "tray", "exit 0",
  // "restart", "show main", "unminimize main", "focus main", "hide main",
  // "run event ready", "run event exit".
  const std::vector<std::string>& log() const { return log_; }
  const std::optional<Menu>& app_menu() const { return app_menu_; }
  const std::optional<TrayIcon>& tray() const { return tray_; }
  FakeWindow* main_window() { return static_cast<FakeWindow*>(window("main")); }
  std::vector<std::string> shortcut_keys() const;
  const AppBuilder& builder() const { return builder_; }
  Recording& recording() { return *recording_; }

 private:
  AppBuilder builder_;
  ShellConfig config_;
  std::shared_ptr<Recording> recording_;
  std::shared_ptr<RecordingApp> app_;
  std::shared_ptr<RecordingView> view_;
  std::shared_ptr<StateRegistry> states_;
  std::shared_ptr<Runtime> runtime_;
  std::vector<std::string> log_;
  std::map<std::string, std::unique_ptr<FakeWindow>, std::less<>> windows_;
  std::map<std::string, ShortcutHandler, std::less<>> shortcuts_;
  std::map<std::string, std::string, std::less<>> refused_keys_;
  std::optional<std::string> global_keys_refusal_;
  std::optional<std::string> window_refusal_;
  std::optional<MediaPlayerHandlers> media_player_;
  std::optional<Menu> app_menu_;
  std::optional<TrayIcon> tray_;
  std::function<void(FakeDesktop&)> script_;
  std::optional<int> exit_code_;
  bool restart_ = false;
  CallId last_call_ = 0;
};

}  // namespace mirelon::shell::headless
