/*
 * Fakes the desktop shell in memory. Each request appends a line to one log vector, which every
 * FakeWindow shares by reference, and what was asked is kept in maps and optionals for tests to
 * inspect. run calls setup, the Ready event and the test script, then ExitRequested only if an
 * exit was asked, then Exit. The test-side methods feed clicks, keys, media-player methods and
 * page calls into the builder's handlers or the registered callbacks. invoke goes through
 * route_call like a real page call.
 */
#include "shell/headless/fake_desktop.h"

#include "shell/api/route_call.h"
#include "shell/headless/recording_reply.h"

namespace mirelon::shell::headless {

core::Status FakeWindow::show() {
  log_.push_back("show " + settings_.label);
  visible = true;
  return {};
}

core::Status FakeWindow::unminimize() {
  log_.push_back("unminimize " + settings_.label);
  minimized = false;
  return {};
}

core::Status FakeWindow::set_focus() {
  // Logged even when the focus is refused.
  log_.push_back("focus " + settings_.label);
  // As a window manager would: only a shown, restored window takes focus.
  if (visible && !minimized) focused = true;
  return {};
}

core::Status FakeWindow::hide() {
  log_.push_back("hide " + settings_.label);
  visible = false;
  // A hidden window keeps no focus.
  focused = false;
  return {};
}

FakeDesktop::FakeDesktop(AppBuilder builder, ShellConfig config)
    : builder_(std::move(builder)),
      config_(std::move(config)),
      recording_(std::make_shared<Recording>()),
      app_(std::make_shared<RecordingApp>(recording_, core::fail("the fake desktop has no data folder"))),
      view_(std::make_shared<RecordingView>(recording_)),
      states_(std::make_shared<StateRegistry>()),
      runtime_(std::make_shared<Runtime>()) {}

FakeDesktop::~FakeDesktop() = default;

RunOutcome FakeDesktop::run(RunEventHandler on_event) {
  if (builder_.setup) {
    core::Status setup = builder_.setup(*this);
    // A failed setup ends the run with code 1 before any run event is logged.
    if (!setup.ok()) return RunOutcome{.code = 1, .restart = false, .setup_error = std::move(setup).error().text};
  }
  const auto event = [&](RunEvent e, const char* name) {
    log_.push_back(std::string("run event ") + name);
    if (on_event) on_event(*this, e);
  };
  event(RunEvent::Ready, "ready");
  if (script_) script_(*this);
  // exit_code_ is set only by exit or restart during setup or the script.
  if (exit_code_) event(RunEvent::ExitRequested, "exit requested");
  event(RunEvent::Exit, "exit");
  // Without any exit the code is 0; restart alone also gives 0, with restart true.
  return RunOutcome{.code = exit_code_.value_or(0), .restart = restart_, .setup_error = std::nullopt};
}

core::Status FakeDesktop::create_window(const WindowSettings& settings, WebHooks hooks) {
  // Checked before the duplicate test, so a refused creation never reports a duplicate.
  if (window_refusal_) return core::fail(*window_refusal_);
  if (windows_.contains(settings.label)) return core::fail("a window labelled `" + settings.label + "` already exists");
  log_.push_back("window " + settings.label);
  windows_[settings.label] = std::make_unique<FakeWindow>(settings, std::move(hooks), log_);
  return {};
}

Window* FakeDesktop::window(std::string_view label) {
  auto it = windows_.find(label);
  return it != windows_.end() ? it->second.get() : nullptr;
}

core::Status FakeDesktop::global_keys_available() {
  if (global_keys_refusal_) return core::fail(*global_keys_refusal_);
  return {};
}

core::Status FakeDesktop::register_shortcut(std::string_view key, ShortcutHandler handler) {
  // The global refusal wins over a per-key one; a refused key is neither logged nor stored.
  if (global_keys_refusal_) return core::fail(*global_keys_refusal_);
  if (auto refused = refused_keys_.find(key); refused != refused_keys_.end()) return core::fail(refused->second);
  log_.push_back("shortcut " + std::string(key));
  // Registering a key again replaces its handler and logs it again.
  shortcuts_[std::string(key)] = std::move(handler);
  return {};
}

core::Status FakeDesktop::serve_media_player(MediaPlayerHandlers handlers) {
  log_.push_back("media player");
  media_player_ = std::move(handlers);
  return {};
}

core::Status FakeDesktop::set_app_menu(const Menu& menu) {
  log_.push_back("app menu");
  app_menu_ = menu;
  return {};
}

core::Status FakeDesktop::create_tray(const TrayIcon& tray) {
  log_.push_back("tray");
  tray_ = tray;
  return {};
}

void FakeDesktop::exit(int code) {
  log_.push_back("exit " + std::to_string(code));
  // The first code wins: exit(2) then exit(0) gives code 2, with both logged.
  if (!exit_code_) exit_code_ = code;
}

void FakeDesktop::restart() {
  log_.push_back("restart");
  restart_ = true;
  // Restart keeps an earlier code: exit(3) then restart gives code 3, with restart true.
  if (!exit_code_) exit_code_ = 0;
}

void FakeDesktop::click_menu(std::string_view id) {
  if (builder_.menu_handler) builder_.menu_handler(*this, id);
}

void FakeDesktop::choose(PredefinedAction action) {
  switch (action) {
    case PredefinedAction::Hide:
      // Only the window labelled main is hidden; HideOthers does nothing.
      if (Window* main = window("main")) (void)main->hide();
      break;
    case PredefinedAction::HideOthers:
      break;
    case PredefinedAction::Quit:
      exit(0);
      break;
  }
}

bool FakeDesktop::key(std::string_view key, ShortcutState state) {
  auto it = shortcuts_.find(key);
  if (it == shortcuts_.end()) return false;
  it->second(state);
  return true;
}

// Stop and any other names return true yet call nothing. Raise needs on_raise, and the rest need
// on_action.
bool FakeDesktop::media_player(std::string_view method) {
  if (!media_player_) return false;
  if (method == "Raise") {
    if (media_player_->on_raise) media_player_->on_raise();
  } else if (media_player_->on_action) {
    if (method == "PlayPause") media_player_->on_action("playpause");
    if (method == "Next") media_player_->on_action("next");
    if (method == "Previous") media_player_->on_action("previous");
  }
  return true;
}

CallId FakeDesktop::invoke(std::string command, nlohmann::json args, std::string page_url) {
  // Ids start at 1 and rise by one per call.
  const CallId call = ++last_call_;
  InvokeRequest request;
  request.reply = recording_reply(recording_, call, command);
  request.command = std::move(command);
  request.body = Body::json(std::move(args));
  request.view = view_;
  request.states = states_;
  request.runtime = runtime_;
  ShellModules modules{.identity = config_.identity, .access = config_.access, .plugins = {},
                       .handler = builder_.command_handler};
  // Plugins are lent as raw pointers; builder_ keeps them for the fake's life.
  for (const auto& plugin : builder_.plugins) modules.plugins.push_back(plugin.get());
  // Every call comes from window and webview main.
  route_call(modules, *this, CallOrigin{.window = "main", .webview = "main", .page_url = std::move(page_url)}, std::move(request));
  return call;
}

std::vector<std::string> FakeDesktop::shortcut_keys() const {
  std::vector<std::string> keys;
  // Keys come out sorted, as the map keeps them.
  for (const auto& [key, handler] : shortcuts_) keys.push_back(key);
  return keys;
}

}  // namespace mirelon::shell::headless
