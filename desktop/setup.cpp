#include "desktop/setup.h"

#include <array>
#include <memory>
#include <string>

#include "commands/desktop/desktop_states.h"
#include "core/base/diagnostics.h"
#include "desktop/fatal_stop.h"
#include "desktop/menu_events.h"
#include "desktop/menus.h"

namespace mirelon::desktop {
namespace {

struct MediaKey {
  std::string_view key;  // the W3C code name
  std::string_view action;
};

// No stop key: the front end has no use for one.
constexpr std::array<MediaKey, 3> kMediaKeys{{
    {"MediaPlayPause", kMenuPlayPause},
    {"MediaTrackNext", kMenuNext},
    {"MediaTrackPrevious", kMenuPrevious},
}};

void register_media_keys(shell::DesktopApp& app) {
  // Where no key can be grabbed (Wayland), each key would fail alike: one
  // line says so below, with where the keys come from instead.
  core::Status grabbing = app.global_keys_available();
  if (grabbing.ok()) {
    for (const MediaKey& key : kMediaKeys) {
      core::Status registered =
          app.register_shortcut(key.key, [&app, action = key.action](shell::ShortcutState state) {
            handle_media_key(app, action, state);
          });
      if (!registered.ok()) {
        core::diagnostic("[desktop] media key " + std::string(key.key) + " not registered: " +
                         registered.error().text);
      }
    }
  }
  // Desktops that hand media keys to players over D-Bus reach us here: on
  // Wayland, the only way they arrive.
  core::Status player = app.serve_media_player(
      {.on_action = [&app](std::string_view action) { handle_media_key(app, action, shell::ShortcutState::Pressed); },
       .on_raise = [&app] { bring_up_main(app); }});
  if (!player.ok()) core::diagnostic("[desktop] no media player on the session bus: " + player.error().text);
  if (!grabbing.ok()) {
    core::diagnostic(player.ok() ? "[desktop] media keys arrive through the media player on the session bus "
                                   "(MPRIS), not as global keys: " + grabbing.error().text
                                 : "[desktop] media keys not registered: " + grabbing.error().text);
  }
}

}  // namespace

core::Status setup_app(shell::DesktopApp& app, const SetupServices& services) {
  auto engine = services.make_engine(app.handle());
  if (!engine.ok()) fatal_stop(engine.error().text);
  app.states().manage(std::move(engine).value());
  if (services.make_upload_registry) app.states().manage(services.make_upload_registry());
  app.states().manage(std::make_shared<commands::KeepAwakeState>(services.keep_awake));
  app.states().manage(services.make_midi_state());

  if (app.config().windows.empty()) return core::fail(std::string(kNoWindowText));
  shell::WebHooks hooks{.on_response = &serve_page_data_fallback,
                        .on_new_window = [links = std::make_shared<LinkOpener>(services.open_in_browser)](
                                             std::string_view url) { return handle_new_window(url, *links); }};
  core::Status window = app.create_window(app.config().windows.front(), std::move(hooks));
  if (!window.ok()) return window;

  register_media_keys(app);

  core::Status menu = app.set_app_menu(app_menu());
  if (!menu.ok()) return menu;
  return app.create_tray(tray_icon(app.config().default_window_icon));
}

}  // namespace mirelon::desktop
