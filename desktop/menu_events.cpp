/*
 * Turns menu ids and media-key actions into window actions, program exit or events for the page.
 * Ids it does not know are ignored.
 */
#include "desktop/menu_events.h"

#include <string>

#include "desktop/menus.h"

namespace mirelon::desktop {

void bring_up_main(shell::DesktopApp& app) {
  shell::Window* main = app.window("main");
  if (main == nullptr) return;
  (void)main->show();
  (void)main->unminimize();
  (void)main->set_focus();
}

void handle_menu_event(shell::DesktopApp& app, std::string_view id) {
  if (id == kMenuShow) {
    bring_up_main(app);
  } else if (id == kMenuQuit) {
    app.exit(0);
  } else if (id == kMenuAbout || id == kMenuCheckUpdates) {
    bring_up_main(app);
    (void)app.emit(kAppMenuEvent, std::string(id));
  } else if (id == kMenuPlayPause || id == kMenuNext || id == kMenuPrevious || id == kMenuStop) {
    (void)app.emit(kMediaControlEvent, std::string(id));
  }
}

// Any state other than `Pressed` is dropped.
void handle_media_key(shell::DesktopApp& app, std::string_view action_id, shell::ShortcutState state) {
  if (state != shell::ShortcutState::Pressed) return;
  (void)app.emit(kMediaControlEvent, std::string(action_id));
}

}  // namespace mirelon::desktop
