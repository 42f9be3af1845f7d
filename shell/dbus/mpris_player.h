#pragma once
// The application as a media player on the session bus (MPRIS 2), so that
// desktops that hand media keys to players over D-Bus reach it: the name
// "org.mpris.MediaPlayer2.mirelon", identity "Mirelon". PlayPause, Next and
// Previous go to the handlers as the actions "playpause", "next" and
// "previous", Play while not playing and Pause while playing as
// "playpause"; Raise to on_raise; every other method does nothing.
// PlaybackStatus follows the engine's transport ("Stopped" until told
// otherwise), with one PropertiesChanged per change; Metadata stays empty,
// as the program knows no song's title.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string_view>

#include "core/base/result.h"
#include "shell/api/app_handle.h"
#include "shell/api/desktop_app.h"
#include "shell/dbus/gio_handles.h"

namespace mirelon::shell {

inline constexpr std::string_view kMprisBusName = "org.mpris.MediaPlayer2.mirelon";
inline constexpr std::string_view kMprisObjectPath = "/org/mpris/MediaPlayer2";

// Any thread; never blocks (it may allocate). Hands a transport status to
// a player.
using PlaybackSink = std::function<void(PlaybackStatus status)>;

class MprisPlayer {
 public:
  // The thread whose default main context runs the handlers (the main
  // thread). Exports the object and asks for the name; the name arrives
  // while that context runs.
  static core::Result<std::unique_ptr<MprisPlayer>> start(GDBusConnection* bus, MediaPlayerHandlers handlers);
  ~MprisPlayer();
  MprisPlayer(const MprisPlayer&) = delete;
  MprisPlayer& operator=(const MprisPlayer&) = delete;

  // Any thread. Where the engine's transport goes: each status reaches
  // the player on its main context, in order (at once when given there);
  // PlaybackStatus takes it, and PropertiesChanged tells the bus, when it
  // differs from the one shown. Statuses that arrive after the player has
  // gone are dropped.
  PlaybackSink playback_sink() const;

 private:
  // What a sink reaches: the player's main context and, on that context
  // only, the player while it lives.
  struct Target {
    explicit Target(GMainContext* owner) : context(owner) {}
    ~Target() { g_main_context_unref(context); }
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    GMainContext* const context;
    MprisPlayer* player = nullptr;
  };

  MprisPlayer(GDBusConnection* bus, MediaPlayerHandlers handlers);
  // The player's main context.
  void show(PlaybackStatus status);

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                        const gchar* method, GVariant*, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                               const gchar* property, GError** error, gpointer self);

  gio::Object<GDBusConnection> bus_;
  MediaPlayerHandlers handlers_;
  std::shared_ptr<Target> target_;
  PlaybackStatus shown_ = PlaybackStatus::Stopped;
  guint root_id_ = 0;
  guint player_id_ = 0;
  guint name_id_ = 0;
};

}  // namespace mirelon::shell
