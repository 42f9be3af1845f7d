/*
 * Exports the application on the session bus as an MPRIS 2 player. It registers two interfaces at
 * one object path and requests one well-known name. Method calls are answered at once and then
 * mapped to the handlers, with Play and Pause turned into the play/pause toggle according to the
 * status last shown. Property reads are answered from fixed values plus that status. Statuses come
 * from any thread through a sink that posts them to the player's main context, where show()
 * records them and emits PropertiesChanged; the shared Target lets a sink that outlives the player
 * find a null player and drop its status.
 */
#include "shell/dbus/mpris_player.h"

#include <cstring>
#include <memory>
#include <string>

namespace mirelon::shell {
namespace {

// The interface order matters: start() registers interfaces[0] as the root interface and
// interfaces[1] as the player interface. Every property is read-only, which is why the vtable has
// no setter.
constexpr char kIntrospection[] = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/><arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

GDBusNodeInfo* node_info() {
  // Parsed once and kept for the process: every registration refers to its
  // interface tables.
  static GDBusNodeInfo* const info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

// An empty "as" array, the answer for both the supported-schemes and the supported-types
// properties.
GVariant* empty_strings() { return g_variant_new_strv(nullptr, 0); }

// Any value other than Playing or Paused leaves the switch and reads as "Stopped".
const char* status_text(PlaybackStatus status) {
  switch (status) {
    case PlaybackStatus::Playing:
      return "Playing";
    case PlaybackStatus::Paused:
      return "Paused";
    case PlaybackStatus::Stopped:
      break;
  }
  return "Stopped";
}

// The action a method of the player interface asks for, or none. Play
// and Pause are the play/pause key pressed where it does what they say
// (desktop widgets and separate play or pause keys call them); Stop has no
// key of its own and does nothing.
const char* forwarded_action(std::string_view method, PlaybackStatus shown) {
  // Worked case: with Paused shown, "Play" finds playing false and forwards the toggle. With
  // Playing shown, "Play" forwards nothing, since toggling would pause.
  const bool playing = shown == PlaybackStatus::Playing;
  if (method == "PlayPause" || (method == "Play" && !playing) || (method == "Pause" && playing)) {
    return "playpause";
  }
  if (method == "Next") return "next";
  if (method == "Previous") return "previous";
  return nullptr;
}

}  // namespace

// Takes its own reference to the bus. Target keeps a reference to the calling thread's default
// main context, which is where sinks deliver statuses, so the constructing thread must be the one
// whose context runs this player.
MprisPlayer::MprisPlayer(GDBusConnection* bus, MediaPlayerHandlers handlers)
    : bus_(gio::ref(bus)),
      handlers_(std::move(handlers)),
      target_(std::make_shared<Target>(g_main_context_ref_thread_default())) {
  target_->player = this;
}

core::Result<std::unique_ptr<MprisPlayer>> MprisPlayer::start(GDBusConnection* bus,
                                                              MediaPlayerHandlers handlers) {
  if (bus == nullptr) return core::fail("no session bus");
  std::unique_ptr<MprisPlayer> player(new MprisPlayer(bus, std::move(handlers)));
  // Static because GDBus keeps a pointer to the vtable for as long as each registration lasts.
  static const GDBusInterfaceVTable vtable = {&MprisPlayer::on_method, &MprisPlayer::on_property, nullptr, {}};
  const std::string path(kMprisObjectPath);
  // If the second registration fails, the return drops the unique_ptr, and the destructor
  // unregisters the first because root_id_ is already set.
  for (auto [index, id] : {std::pair{0, &player->root_id_}, std::pair{1, &player->player_id_}}) {
    GError* raw = nullptr;
    *id = g_dbus_connection_register_object(bus, path.c_str(), node_info()->interfaces[index], &vtable,
                                            player.get(), nullptr, &raw);
    gio::Error error(raw);
    if (*id == 0) return core::fail(gio::error_text(error.get()));
  }
  const std::string name(kMprisBusName);
  // With DO_NOT_QUEUE and no acquired or lost callbacks, whether the name is obtained is never
  // reported here; start() succeeds once both objects are exported.
  player->name_id_ = g_bus_own_name_on_connection(bus, name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                                  nullptr, nullptr, nullptr, nullptr);
  return player;
}

MprisPlayer::~MprisPlayer() {
  // Cleared first so that statuses already posted to the context find no player when they run.
  target_->player = nullptr;
  if (name_id_ != 0) g_bus_unown_name(name_id_);
  if (player_id_ != 0) g_dbus_connection_unregister_object(bus_.get(), player_id_);
  if (root_id_ != 0) g_dbus_connection_unregister_object(bus_.get(), root_id_);
}

PlaybackSink MprisPlayer::playback_sink() const {
  // The lambda holds the shared Target, not the player, so it stays usable after the player is
  // destroyed.
  return [target = target_](PlaybackStatus status) {
    struct Post {
      std::shared_ptr<Target> target;
      PlaybackStatus status;
    };
    // On the thread that owns the context the callback runs at once; from other threads it is
    // queued. The destroy notify frees the Post in both cases.
    g_main_context_invoke_full(
        target->context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          const auto* post = static_cast<Post*>(data);
          if (post->target->player != nullptr) post->target->player->show(post->status);
          return G_SOURCE_REMOVE;
        },
        new Post{target, status}, [](gpointer data) { delete static_cast<Post*>(data); });
  };
}

void MprisPlayer::show(PlaybackStatus status) {
  // Repeated statuses emit nothing: Playing, Playing, Paused gives two signals.
  if (status == shown_) return;
  shown_ = status;
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&changed, "{sv}", "PlaybackStatus", g_variant_new_string(status_text(status)));
  const std::string path(kMprisObjectPath);
  // A bus that has gone takes the signal with it; the property still
  // answers the new status.
  (void)g_dbus_connection_emit_signal(
      bus_.get(), nullptr, path.c_str(), "org.freedesktop.DBus.Properties", "PropertiesChanged",
      g_variant_new("(sa{sv}as)", "org.mpris.MediaPlayer2.Player", &changed, nullptr), nullptr);
}

void MprisPlayer::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                            const gchar* method, GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
  auto* player = static_cast<MprisPlayer*>(self);
  // Answered first: a handler may take its time, and the caller waits.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  const std::string_view name(method);
  // On the root interface only Raise acts; Quit returns without effect.
  if (std::strcmp(interface, "org.mpris.MediaPlayer2") == 0) {
    if (name == "Raise" && player->handlers_.on_raise) player->handlers_.on_raise();
    return;
  }
  const char* action = forwarded_action(name, player->shown_);
  if (action != nullptr && player->handlers_.on_action) player->handlers_.on_action(action);
}

GVariant* MprisPlayer::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                                   const gchar* property, GError** error, gpointer self) {
  const auto* player = static_cast<const MprisPlayer*>(self);
  const std::string_view name(property);
  if (std::strcmp(interface, "org.mpris.MediaPlayer2") == 0) {
    if (name == "CanQuit" || name == "HasTrackList") return g_variant_new_boolean(FALSE);
    if (name == "CanRaise") return g_variant_new_boolean(TRUE);
    if (name == "Identity") return g_variant_new_string("Mirelon");
    if (name == "SupportedUriSchemes" || name == "SupportedMimeTypes") return empty_strings();
  } else {
    if (name == "PlaybackStatus") return g_variant_new_string(status_text(player->shown_));
    if (name == "Rate" || name == "MinimumRate" || name == "MaximumRate" || name == "Volume") {
      return g_variant_new_double(1.0);
    }
    if (name == "Metadata") return g_variant_new("a{sv}", nullptr);
    if (name == "Position") return g_variant_new_int64(0);
    if (name == "CanSeek") return g_variant_new_boolean(FALSE);
    // Reached for CanGoNext, CanGoPrevious, CanPlay, CanPause and CanControl, which all read true;
    // CanSeek is caught just above.
    if (name.starts_with("Can")) return g_variant_new_boolean(TRUE);
  }
  // Any name not matched for its interface ends here, including a player property asked for on the
  // root interface.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

}  // namespace mirelon::shell
