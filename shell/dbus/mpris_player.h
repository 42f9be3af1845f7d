#pragma once
// The application as a media player on the session bus (MPRIS 2), so that
// desktops that hand media keys to players over D-Bus reach it: the name
// "org.mpris.MediaPlayer2.mirelon", identity "Mirelon". PlayPause, Next and
// Previous go to the handlers as the actions "playpause", "next" and
// "previous"; Raise to on_raise; every other method does nothing.

#include <gio/gio.h>

#include <string_view>

#include "core/base/result.h"
#include "shell/api/desktop_app.h"
#include "shell/dbus/gio_handles.h"

namespace mirelon::shell {

inline constexpr std::string_view kMprisBusName = "org.mpris.MediaPlayer2.mirelon";
inline constexpr std::string_view kMprisObjectPath = "/org/mpris/MediaPlayer2";

class MprisPlayer {
 public:
  // The thread whose default main context runs the handlers (the main
  // thread). Exports the object and asks for the name; the name arrives
  // while that context runs.
  static core::Result<std::unique_ptr<MprisPlayer>> start(GDBusConnection* bus, MediaPlayerHandlers handlers);
  ~MprisPlayer();
  MprisPlayer(const MprisPlayer&) = delete;
  MprisPlayer& operator=(const MprisPlayer&) = delete;

 private:
  MprisPlayer(GDBusConnection* bus, MediaPlayerHandlers handlers);

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                        const gchar* method, GVariant*, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                               const gchar* property, GError** error, gpointer self);

  gio::Object<GDBusConnection> bus_;
  MediaPlayerHandlers handlers_;
  guint root_id_ = 0;
  guint player_id_ = 0;
  guint name_id_ = 0;
};

}  // namespace mirelon::shell
