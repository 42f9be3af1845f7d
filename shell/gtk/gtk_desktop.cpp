/*
 * Implements the desktop shell over GtkApplication. The constructor prepares the modules and the
 * web context, and run() connects the lifecycle and Unix signal handlers before entering the
 * application loop. The first activation runs the builder's setup step. Windows live in a map
 * keyed by label and leave it when their GTK window is destroyed. Engine events pass through
 * GtkAppHandle, which fans them out to each window's delivery queue, and playback statuses go to
 * the media player's sink once one is served.
 */
#include "shell/gtk/gtk_desktop.h"

#include <glib-unix.h>
#include <glib/gstdio.h>
#include <keybinder.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/diagnostics.h"
#include "shell/api/json_text.h"
#include "shell/api/route_call.h"
#include "shell/data_folder/data_folder.h"
#include "shell/dbus/dbus_keep_awake.h"
#include "shell/dbus/mpris_player.h"
#include "shell/gtk/gtk_menus.h"
#include "shell/gtk/gtk_window.h"
#include "shell/gtk/tray.h"
#include "shell/gtk/x11_display.h"

namespace mirelon::shell::gtk {
namespace {

// The engine's handle: events go to every window's page.
class GtkAppHandle final : public AppHandle {
 public:
  explicit GtkAppHandle(core::Result<std::filesystem::path> data_folder) : data_folder_(std::move(data_folder)) {}

  // The payload is serialised once and each live queue gets its own copy of the text; a
  // serialisation failure pushes nothing.
  core::Status emit(std::string_view name, const nlohmann::ordered_json& payload) override {
    core::Result<std::string> text = write_json(payload);
    if (!text.ok()) return core::fail(std::move(text).error());
    std::lock_guard lock(mutex_);
    // Queues are held weakly, so the queue of a window that has gone is skipped without being
    // unregistered.
    for (const auto& weak : queues_) {
      if (auto queue = weak.lock()) queue->push(Delivery{Delivery::Kind::Event, 0, std::string(name), text.value()});
    }
    return {};
  }

  core::Result<std::filesystem::path> data_folder() const override { return data_folder_; }

  void playback_changed(PlaybackStatus status) override {
    // The sink is copied under the lock and called outside it, so a slow sink never holds up
    // add_queue or set_playback_sink. Until a sink is set, statuses are dropped.
    PlaybackSink sink;
    {
      std::lock_guard lock(mutex_);
      sink = playback_sink_;
    }
    if (sink) sink(status);
  }

  // Main thread.
  void add_queue(std::weak_ptr<DeliveryQueue> queue) {
    std::lock_guard lock(mutex_);
    queues_.push_back(std::move(queue));
  }
  // Main thread. Where the transport's statuses go from now on.
  void set_playback_sink(PlaybackSink sink) {
    std::lock_guard lock(mutex_);
    playback_sink_ = std::move(sink);
  }

 private:
  const core::Result<std::filesystem::path> data_folder_;
  std::mutex mutex_;
  std::vector<std::weak_ptr<DeliveryQueue>> queues_;
  PlaybackSink playback_sink_;
};

// The X11 key names of the W3C code names the program registers.
const char* x11_key(std::string_view key) {
  // Any other code name answers null, and register_shortcut refuses it.
  if (key == "MediaPlayPause") return "XF86AudioPlay";
  if (key == "MediaTrackNext") return "XF86AudioNext";
  if (key == "MediaTrackPrevious") return "XF86AudioPrev";
  if (key == "MediaStop") return "XF86AudioStop";
  return nullptr;
}

struct PixbufUnref {
  void operator()(GdkPixbuf* p) const noexcept { g_object_unref(p); }
};

Object<GdkPixbuf> pixbuf_of(const Icon& icon) {
  // Needs exactly four bytes per pixel: a 16 by 16 icon must carry 1024 bytes, otherwise there is
  // no pixbuf.
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
    return nullptr;
  }
  // The pixbuf reads these pixels in place, so they are copied to the heap and freed by the
  // destroy callback when the pixbuf goes. The row stride is the width times four.
  auto* copy = new std::vector<std::uint8_t>(icon.rgba);
  return Object<GdkPixbuf>(gdk_pixbuf_new_from_data(
      copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width), static_cast<int>(icon.height),
      static_cast<int>(icon.width * 4),
      [](guchar*, gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, copy));
}

class GtkDesktop final : public DesktopShell, public DesktopApp {
 public:
  GtkDesktop(AppBuilder builder, ShellConfig config, GApplicationFlags flags)
      : builder_(std::move(builder)),
        config_(std::move(config)),
        states_(std::make_shared<StateRegistry>()),
        runtime_(std::make_shared<Runtime>()),
        handle_(std::make_shared<GtkAppHandle>(user_data_folder())),
        session_bus_(gio::connect_bus(G_BUS_TYPE_SESSION)) {
    const std::string id = config_.identity.identifier;
    application_.reset(gtk_application_new(id.c_str(), flags));
    // Filled in the body rather than the initialiser list. The plugin entries point into
    // builder_.plugins and stay valid only while builder_ holds them.
    modules_ = ShellModules{.identity = config_.identity, .access = config_.access, .plugins = {},
                            .handler = builder_.command_handler};
    for (const auto& plugin : builder_.plugins) modules_.plugins.push_back(plugin.get());
    // handle_ is built in the initialiser list, so its data folder is ready when the web context
    // reads it.
    build_web_context();
    if (config_.default_window_icon) {
      if (Object<GdkPixbuf> icon = pixbuf_of(*config_.default_window_icon)) gtk_window_set_default_icon(icon.get());
    }
  }

  // --- DesktopShell ---

  RunOutcome run(RunEventHandler on_event) override {
    on_event_ = std::move(on_event);
    g_signal_connect(application_.get(), "activate", G_CALLBACK(&GtkDesktop::on_activate), this);
    g_signal_connect(application_.get(), "shutdown", G_CALLBACK(&GtkDesktop::on_shutdown), this);
    // G_SOURCE_CONTINUE keeps the handler installed, so a second SIGTERM or SIGINT calls exit
    // again.
    for (int signal : {SIGTERM, SIGINT}) {
      g_unix_signal_add(
          signal,
          [](gpointer self) -> gboolean {
            static_cast<GtkDesktop*>(self)->exit(0);
            return G_SOURCE_CONTINUE;
          },
          this);
    }
    const int status = g_application_run(G_APPLICATION(application_.get()), 0, nullptr);
    // For example, after exit(3) exit_code_ is 3 and takes the place of whatever g_application_run
    // answered.
    return RunOutcome{.code = exit_code_.value_or(status), .restart = restart_, .setup_error = setup_error_};
  }

  // --- DesktopApp ---

  StateRegistry& states() override { return *states_; }
  std::shared_ptr<AppHandle> handle() override { return handle_; }
  const ShellConfig& config() const override { return config_; }

  core::Status create_window(const WindowSettings& settings, WebHooks hooks) override {
    // Labels are unique, so a second window with the same label is refused.
    if (windows_.contains(settings.label)) return core::fail("a window labelled `" + settings.label + "` exists");
    WindowContext context{.app = this, .modules = &modules_, .states = states_, .runtime = runtime_,
                          .assets = config_.assets, .web_context = web_context_.get()};
    auto window = GtkAppWindow::create(application_.get(), settings, std::move(hooks), std::move(context));
    if (!window.ok()) return core::fail(std::move(window).error());
    // Registers the window's queue so engine events reach its page from now on.
    handle_->add_queue(window.value()->queue());
    if (app_menu_) window.value()->set_menu_bar(build_menu_bar(*app_menu_, menu_actions(settings.label)));
    // Ties the map entry to the GTK window's lifetime; on_window_destroyed erases the entry.
    g_signal_connect(window.value()->gtk_window(), "destroy", G_CALLBACK(&GtkDesktop::on_window_destroyed), this);
    windows_[settings.label] = std::move(window).value();
    return {};
  }

  Window* window(std::string_view label) override {
    auto it = windows_.find(label);
    return it != windows_.end() ? it->second.get() : nullptr;
  }

  core::Status global_keys_available() override {
    if (!display_is_x11()) return core::fail("global keys need an X11 display, and this one is not");
    return {};
  }

  core::Status register_shortcut(std::string_view key, ShortcutHandler handler) override {
    const char* x11 = x11_key(key);
    if (x11 == nullptr) return core::fail("no X11 key for " + std::string(key));
    // Checks run cheapest first: an unknown key name, then a display that is not X11, then a key
    // that no keycode produces.
    if (core::Status available = global_keys_available(); !available) return available;
    // keybinder answers false both for a key no keycode produces and for a
    // grab another client holds; only the first can be told beforehand.
    if (!key_on_keymap(x11)) return core::fail(std::string(x11) + " is not on this display's keymap");
    // keybinder is initialised once per process, on the first shortcut that gets this far.
    static const bool initialised = [] {
      keybinder_init();
      return true;
    }();
    (void)initialised;
    // Heap-allocated so the pointer given to keybinder stays the same as shortcuts_ grows.
    // Bindings last as long as the desktop and report only Pressed.
    auto binding = std::make_unique<ShortcutHandler>(std::move(handler));
    const gboolean bound = keybinder_bind(
        x11,
        [](const char*, void* data) { (*static_cast<ShortcutHandler*>(data))(ShortcutState::Pressed); },
        binding.get());
    if (!bound) return core::fail(std::string("another X client holds ") + x11);
    shortcuts_.push_back(std::move(binding));
    return {};
  }

  core::Status serve_media_player(MediaPlayerHandlers handlers) override {
    auto player = MprisPlayer::start(session_bus_.get(), std::move(handlers));
    if (!player.ok()) return core::fail(std::move(player).error());
    media_player_ = std::move(player).value();
    // The sink is installed only once the player exists, so statuses sent earlier are dropped
    // rather than kept.
    handle_->set_playback_sink(media_player_->playback_sink());
    return {};
  }

  core::Status set_app_menu(const Menu& menu) override {
    // Kept so that windows created later also get the bar; existing windows are rebuilt now.
    app_menu_ = menu;
    for (auto& [label, window] : windows_) window->set_menu_bar(build_menu_bar(menu, menu_actions(label)));
    return {};
  }

  core::Status create_tray(const TrayIcon& tray) override {
    std::optional<std::filesystem::path> icon_file;
    if (tray.icon) {
      // An icon that cannot be written leaves the tray without an icon rather than failing
      // create_tray.
      core::Result<std::filesystem::path> file = write_tray_icon(*tray.icon);
      if (file.ok()) {
        icon_file = std::move(file).value();
      } else {
        core::diagnostic("[desktop] the tray shows no icon: " + file.error().text);
      }
    }
    // The tray's predefined Hide acts on the window labelled main.
    tray_ = std::make_unique<Tray>(session_bus_.get(), config_.identity.identifier, tray, std::move(icon_file),
                                   menu_actions("main"));
    return {};
  }

  void exit(int code) override {
    // Only the first code is kept, but ExitRequested is reported on every call.
    if (!exit_code_) exit_code_ = code;
    if (on_event_) on_event_(*this, RunEvent::ExitRequested);
    g_application_quit(G_APPLICATION(application_.get()));
  }

  void restart() override {
    // Set before exit so run() reports a restart, with code 0 unless an earlier exit chose
    // another.
    restart_ = true;
    exit(0);
  }

 private:
  void build_web_context() {
    core::Result<std::filesystem::path> folder = handle_->data_folder();
    Object<WebKitWebsiteDataManager> manager;
    // With a data folder, web data and cache live under its webview folder; without one, an
    // ephemeral manager keeps nothing.
    if (folder.ok()) {
      const std::string base = (folder.value() / "webview").string();
      const std::string cache = (folder.value() / "webview" / "cache").string();
      manager.reset(WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                             base.c_str(), "base-cache-directory", cache.c_str(),
                                                             nullptr)));
    } else {
      core::diagnostic("[desktop] no app data dir; the web view keeps nothing between runs: " + folder.error().text);
      manager.reset(webkit_website_data_manager_new_ephemeral());
    }
    web_context_.reset(webkit_web_context_new_with_website_data_manager(manager.get()));
    register_scheme(web_context_.get());
  }

  MenuActions menu_actions(std::string label) {
    return MenuActions{
        .on_item = [this](std::string_view id) {
          if (builder_.menu_handler) builder_.menu_handler(*this, id);
        },
        .on_predefined = [this, label = std::move(label)](PredefinedAction action) {
          // The window is looked up when the action fires, so Hide does nothing once that window
          // has gone.
          if (action == PredefinedAction::Hide) {
            if (Window* w = window(label)) (void)w->hide();
          } else if (action == PredefinedAction::Quit) {
            exit(0);
          }
        }};
  }

  core::Result<std::filesystem::path> write_tray_icon(const Icon& icon) {
    // The icon goes under the runtime dir, in identifier/tray, made private to the user (0700).
    // Each call overwrites the same file.
    const std::filesystem::path folder = std::filesystem::path(g_get_user_runtime_dir()) /
                                         config_.identity.identifier / "tray";
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return core::fail("cannot make " + folder.string());
    Object<GdkPixbuf> pixbuf = pixbuf_of(icon);
    if (pixbuf == nullptr) return core::fail("the icon's pixels do not match its size");
    const std::filesystem::path file = folder / "mirelon-tray.png";
    GError* raw = nullptr;
    if (!gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", &raw, nullptr)) {
      gio::Error error(raw);
      return core::fail(gio::error_text(error.get()));
    }
    return file;
  }

  static void on_activate(GApplication*, gpointer data) {
    auto* self = static_cast<GtkDesktop*>(data);
    // set_up_ tells a later activation apart from the first.
    if (self->set_up_) {
      // A second launch: bring the window up where it is (a hidden one too:
      // without a tray host nothing else could).
      if (Window* main = self->window("main")) {
        (void)main->show();
        (void)main->unminimize();
        (void)main->set_focus();
      }
      return;
    }
    // Set before setup runs, so an activation that arrives during setup takes the branch above
    // instead of running setup twice.
    self->set_up_ = true;
    if (self->builder_.setup) {
      core::Status setup = self->builder_.setup(*self);
      if (!setup.ok()) {
        // Kept for run() to return; the loop quits and Ready is never reported.
        self->setup_error_ = std::move(setup).error().text;
        g_application_quit(G_APPLICATION(self->application_.get()));
        return;
      }
    }
    if (self->on_event_) self->on_event_(*self, RunEvent::Ready);
  }

  static void on_shutdown(GApplication*, gpointer data) {
    auto* self = static_cast<GtkDesktop*>(data);
    // Exit is reported only when activation got as far as setting up, matching Ready.
    if (self->on_event_ && self->set_up_) self->on_event_(*self, RunEvent::Exit);
  }

  static void on_window_destroyed(GtkWidget* widget, gpointer data) {
    auto* self = static_cast<GtkDesktop*>(data);
    for (auto it = self->windows_.begin(); it != self->windows_.end(); ++it) {
      if (GTK_WIDGET(it->second->gtk_window()) == widget) {
        // Detached while the wrapper still exists; erase then destroys it.
        it->second->detach();
        self->windows_.erase(it);
        return;
      }
    }
  }

  AppBuilder builder_;
  ShellConfig config_;
  ShellModules modules_;
  std::shared_ptr<StateRegistry> states_;
  std::shared_ptr<Runtime> runtime_;
  std::shared_ptr<GtkAppHandle> handle_;
  gio::Object<GDBusConnection> session_bus_;
  Object<GtkApplication> application_;
  Object<WebKitWebContext> web_context_;
  std::map<std::string, std::unique_ptr<GtkAppWindow>, std::less<>> windows_;
  std::optional<Menu> app_menu_;
  std::unique_ptr<Tray> tray_;
  std::vector<std::unique_ptr<ShortcutHandler>> shortcuts_;
  std::unique_ptr<MprisPlayer> media_player_;
  RunEventHandler on_event_;
  bool set_up_ = false;
  std::optional<int> exit_code_;
  bool restart_ = false;
  std::optional<std::string> setup_error_;
};

}  // namespace

core::Result<std::unique_ptr<DesktopShell>> build_gtk_shell(AppBuilder builder, ShellConfig config) {
  if (!gtk_init_check(nullptr, nullptr)) return core::fail("GTK could not open a display (is DISPLAY set?)");
  // Without a session bus there is nobody to be unique with: run alone.
  gio::Object<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  // Without a session bus, uniqueness is dropped so that launching still works.
  const GApplicationFlags flags = bus != nullptr ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE;
  return std::unique_ptr<DesktopShell>(std::make_unique<GtkDesktop>(std::move(builder), std::move(config), flags));
}

std::shared_ptr<KeepAwake> make_dbus_keep_awake() {
  // Either bus is null when it cannot be reached, and the keep-awake refuses on a null bus.
  gio::Object<GDBusConnection> session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  gio::Object<GDBusConnection> system(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr));
  return std::make_shared<DbusKeepAwake>(session.get(), system.get());
}

}  // namespace mirelon::shell::gtk
