// Keep-awake over D-Bus against fake screen-saver and logind services on two
// private buses (the second stands in for the system bus), the media
// player's methods reaching their handlers, and its PlaybackStatus
// following the engine's transport.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/desktop/keep_awake_state.h"
#include "commands/records/shell_engine_events.h"
#include "core/base/diagnostics.h"
#include "engine/audio_engine/audio_engine.h"
#include "engine/output/fake_host.h"
#include "shell/dbus/dbus_keep_awake.h"
#include "shell/dbus/mpris_player.h"
#include "tests/shell/dbus/private_bus.h"

namespace mirelon::test {
namespace {

using shell::gio::Object;

// How each fake answers Inhibit. Answer grants it and counts it. Refuse replies with AccessDenied
// carrying "not today". Silent parks the invocation unanswered. Absent makes no connection, so the
// service's name has no owner on that bus. UnInhibit is answered the same way in every mode that
// registers.
enum class Mode { Answer, Refuse, Silent, Absent };

// Introspection for both fakes. The constructor picks interfaces[0] for the screen saver and
// interfaces[1] for logind, so the order of the two interfaces here matters. The logind Inhibit
// returns a file descriptor ("h") rather than a cookie.
constexpr char kServicesXml[] = R"(<node>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="Inhibit">
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="out" type="u"/>
    </method>
    <method name="UnInhibit"><arg direction="in" type="u"/></method>
  </interface>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="s"/>
      <arg direction="in" type="s"/><arg direction="out" type="h"/>
    </method>
  </interface>
</node>)";

// One fake service on its bus, living on the service thread.
class FakeService {
 public:
  // Must be built on the service thread. connect() binds the connection to the calling thread's
  // default main context, so method calls are then dispatched on that thread. The object is
  // registered before the name is requested, so it exists by the time the name appears on the bus.
  FakeService(const PrivateBus& bus, bool screen_saver, Mode mode) : screen_saver_(screen_saver), mode_(mode) {
    if (mode == Mode::Absent) return;
    connection_ = bus.connect();
    // Both statics are built once, shared by every instance and never freed.
    static GDBusNodeInfo* const info = g_dbus_node_info_new_for_xml(kServicesXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeService::on_method, nullptr, nullptr, {}};
    // The user data is `this`, so the destructor must unregister before the members go away.
    registration_ = g_dbus_connection_register_object(
        connection_.get(), screen_saver ? "/org/freedesktop/ScreenSaver" : "/org/freedesktop/login1",
        info->interfaces[screen_saver ? 0 : 1], &vtable, this, nullptr, nullptr);
    GError* raw = nullptr;
    shell::gio::Variant reply(g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName",
        g_variant_new("(su)", screen_saver ? "org.freedesktop.ScreenSaver" : "org.freedesktop.login1", 4u),
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw));
    shell::gio::Error error(raw);
    // EXPECT rather than ASSERT because this is a constructor; a failed RequestName is reported
    // with the bus's error text.
    EXPECT_NE(reply, nullptr) << shell::gio::error_text(error.get());
  }

  // Each parked Silent invocation is answered with an error here, so a caller still waiting gets a
  // reply. Then the object is unregistered and the kept read ends of the lock pipes are closed.
  ~FakeService() {
    for (GDBusMethodInvocation* waiting : silent_) {
      g_dbus_method_invocation_return_dbus_error(waiting, "org.example.Gone", "the test ended");
    }
    if (registration_ != 0) g_dbus_connection_unregister_object(connection_.get(), registration_);
    for (int fd : lock_ends_) close(fd);
  }

  // Any thread.
  int inhibits() const { return inhibits_.load(); }
  // The screen saver releases by calling UnInhibit. logind releases by closing the lock
  // descriptor, so for logind this counts the pipes whose write end is gone.
  int releases() const { return screen_saver_ ? uninhibits_.load() : closed_locks(); }

 private:
  // A zero-timeout poll never blocks. A readable read end whose read returns 0 is at end of file,
  // which happens only once every copy of its write end is closed. Example: two locks taken and
  // one closed gives 1.
  int closed_locks() const {
    int closed = 0;
    for (int fd : lock_ends_) {
      pollfd p{fd, POLLIN, 0};
      char c;
      if (poll(&p, 1, 0) == 1 && read(fd, &c, 1) == 0) ++closed;
    }
    return closed;
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    // Runs on the service thread, in the context the connection was made for.
    auto* self = static_cast<FakeService*>(data);
    const std::string name(method);
    // UnInhibit is checked before the modes, so it is answered even by Refuse and Silent services
    // and never counts as an inhibit.
    if (name == "UnInhibit") {
      ++self->uninhibits_;
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    // The invocation is neither answered nor freed here; the caller waits until its own timeout or
    // until the destructor replies.
    if (self->mode_ == Mode::Silent) {
      self->silent_.push_back(invocation);
      return;
    }
    if (self->mode_ == Mode::Refuse) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                 "not today");
      return;
    }
    // The count rises before the reply is built, so the first cookie is 41 + 1 = 42 and the second
    // 43.
    ++self->inhibits_;
    if (self->screen_saver_) {
      const gchar* application = nullptr;
      const gchar* reason = nullptr;
      // "&s" borrows the strings from `parameters`; they are valid only during this call.
      g_variant_get(parameters, "(&s&s)", &application, &reason);
      EXPECT_STREQ(application, "Mirelon");
      EXPECT_STREQ(reason, "Playing audio");
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 41u + self->inhibits_));
      return;
    }
    const gchar* what = nullptr;
    const gchar* who = nullptr;
    const gchar* why = nullptr;
    const gchar* mode = nullptr;
    g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
    EXPECT_STREQ(what, "idle");
    EXPECT_STREQ(who, "Mirelon");
    EXPECT_STREQ(why, "Playing audio");
    EXPECT_STREQ(mode, "block");
    // The read end stays here for closed_locks. The write end travels to the caller in a Unix fd
    // list, and the "h" value is its index in that list (0 here).
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    self->lock_ends_.push_back(ends[0]);
    Object<GUnixFDList> fds(g_unix_fd_list_new());
    const gint index = g_unix_fd_list_append(fds.get(), ends[1], nullptr);
    // g_unix_fd_list_append duplicates the descriptor, so closing the local copy leaves the
    // client's copy as the only write end. Its closing is then what closed_locks detects.
    close(ends[1]);
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", index), fds.get());
  }

  const bool screen_saver_;
  const Mode mode_;
  Object<GDBusConnection> connection_;
  guint registration_ = 0;
  // These counters are atomic because the test thread reads them while the service thread writes
  // them.
  std::atomic<int> inhibits_ = 0;
  std::atomic<int> uninhibits_ = 0;
  std::vector<int> lock_ends_;
  std::vector<GDBusMethodInvocation*> silent_;
};

// Two private buses. The test's own connections are made on the test thread, while the fakes are
// created and destroyed on the service thread. The members are destroyed in reverse order, so the
// service thread is joined before the connections and daemons go.
class KeepAwakeOverDbus : public ::testing::Test {
 protected:
  // A failed ASSERT here ends SetUp before connect() could be called on a null bus.
  void SetUp() override {
    session_bus = PrivateBus::start();
    system_bus = PrivateBus::start();
    ASSERT_NE(session_bus, nullptr);
    ASSERT_NE(system_bus, nullptr);
    session = session_bus->connect();
    system = system_bus->connect();
  }
  // Resets both fakes on the service thread, where their connections belong. Calling it mid-test
  // clears them so that serve can start fresh ones.
  void TearDown() override {
    services.run([&] {
      screen_saver.reset();
      logind.reset();
    });
  }

  // Replaces both fakes. Capturing by reference is fine because run() waits for the lambda to
  // finish.
  void serve(Mode screen_saver_mode, Mode logind_mode) {
    services.run([&] {
      screen_saver = std::make_unique<FakeService>(*session_bus, true, screen_saver_mode);
      logind = std::make_unique<FakeService>(*system_bus, false, logind_mode);
    });
  }

  std::unique_ptr<PrivateBus> session_bus;
  std::unique_ptr<PrivateBus> system_bus;
  Object<GDBusConnection> session;
  Object<GDBusConnection> system;
  ServiceThread services;
  std::unique_ptr<FakeService> screen_saver;
  std::unique_ptr<FakeService> logind;
};

// Requests are not counted: a second set(true) takes no new inhibit, and the logind lock stays
// open while held. One set(false) releases both services, and a second set(false) takes nothing.
TEST_F(KeepAwakeOverDbus, TrueTrueFalseTakesAndReleasesOneOfEach) {
  serve(Mode::Answer, Mode::Answer);
  commands::KeepAwakeState state(std::make_shared<shell::DbusKeepAwake>(session.get(), system.get()));
  ASSERT_TRUE(state.set(true).ok());
  ASSERT_TRUE(state.set(true).ok());
  EXPECT_EQ(screen_saver->inhibits(), 1);
  EXPECT_EQ(logind->inhibits(), 1);
  EXPECT_EQ(logind->releases(), 0);
  ASSERT_TRUE(state.set(false).ok());
  EXPECT_EQ(screen_saver->releases(), 1);
  EXPECT_EQ(logind->releases(), 1);
  ASSERT_TRUE(state.set(false).ok());
  EXPECT_EQ(screen_saver->inhibits(), 1);
}

// A refusing logind still leaves set(true) ok and holding. It produces exactly one diagnostic,
// which names logind and carries the refusal's message.
TEST_F(KeepAwakeOverDbus, OneServiceIsEnoughAndTheDiagnosticNamesTheOther) {
  serve(Mode::Answer, Mode::Refuse);
  std::vector<std::string> lines;
  core::DiagnosticCapture capture([&](std::string_view line) { lines.emplace_back(line); });
  {
    commands::KeepAwakeState state(std::make_shared<shell::DbusKeepAwake>(session.get(), system.get()));
    ASSERT_TRUE(state.set(true).ok());
    EXPECT_TRUE(state.holding());
  }
  // Dropped while holding: released first.
  EXPECT_EQ(screen_saver->releases(), 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[desktop] keep-awake without logind: ")) << lines[0];
  EXPECT_NE(lines[0].find("not today"), std::string::npos) << lines[0];
}

// Both names lack owners, so both reasons are joined into one error and nothing is held. After
// fresh services come up, the next set(true) tries again and each new fake counts one inhibit.
TEST_F(KeepAwakeOverDbus, NoServicesFailWithBothErrorsAndTheNextCallRetries) {
  serve(Mode::Absent, Mode::Absent);
  commands::KeepAwakeState state(std::make_shared<shell::DbusKeepAwake>(session.get(), system.get()));
  core::Status failed = state.set(true);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().text.starts_with("keep-awake failed: the screen saver: ")) << failed.error().text;
  EXPECT_NE(failed.error().text.find("; logind: "), std::string::npos) << failed.error().text;
  EXPECT_FALSE(state.holding());
  TearDown();
  serve(Mode::Answer, Mode::Answer);
  ASSERT_TRUE(state.set(true).ok());
  EXPECT_EQ(screen_saver->inhibits(), 1);
  EXPECT_EQ(logind->inhibits(), 1);
}

// The keep-awake side must stop waiting after its own answer limit per service, not the bus's
// default timeout. TearDown later answers the parked calls.
TEST_F(KeepAwakeOverDbus, SilentServicesFailWithinTheirAnswerLimit) {
  serve(Mode::Silent, Mode::Silent);
  commands::KeepAwakeState state(std::make_shared<shell::DbusKeepAwake>(session.get(), system.get()));
  const auto start = std::chrono::steady_clock::now();
  core::Status failed = state.set(true);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(failed.ok());
  EXPECT_FALSE(state.holding());
  // Two services, one answer limit each, and some slack for a loaded machine.
  EXPECT_LT(took, 2 * shell::kKeepAwakeAnswerLimit + std::chrono::seconds(2));
}

// With null connections no bus is reached, and each missing bus gets a fixed reason in the error.
TEST_F(KeepAwakeOverDbus, WithoutBusesTheRequestFailsAtOnce) {
  commands::KeepAwakeState state(std::make_shared<shell::DbusKeepAwake>(nullptr, nullptr));
  core::Status failed = state.set(true);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text, "keep-awake failed: the screen saver: no session bus; logind: no system bus");
}

// Runs the calling thread's default main context until `done` or 10 s.
bool iterate_until(const std::function<bool()>& done) {
  // FALSE makes each iteration non-blocking, so this polls `done` between passes. The final call
  // reports the state even when the limit was reached first.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < limit) g_main_context_iteration(nullptr, FALSE);
  return done();
}

// Whether `name` has an owner on the bus, as `client` asks it.
bool has_owner(GDBusConnection* client, const char* name) {
  // A failed call returns null, and that counts as no owner; the error itself is dropped.
  shell::gio::Variant owner(g_dbus_connection_call_sync(
      client, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  gboolean has = FALSE;
  if (owner != nullptr) g_variant_get(owner.get(), "(b)", &has);
  return has == TRUE;
}

// A property of the media player as `client` reads it, in GVariant's text
// form; "(no answer)" when the call fails. The answer comes after every
// signal the player sent before it, which the main context has delivered
// by then.
std::string player_property(GDBusConnection* client, const char* interface, const char* property) {
  // The callback always leaves `value` non-empty, writing "(no answer)" before anything can fail.
  // So the wait ends on an error reply too. The 5000 ms call timeout is shorter than
  // iterate_until's 10 s.
  std::string value;
  g_dbus_connection_call(
      client, "org.mpris.MediaPlayer2.mirelon", "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", interface, property), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        shell::gio::Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
        std::string& out = *static_cast<std::string*>(data);
        out = "(no answer)";
        if (reply == nullptr) return;
        GVariant* inner = nullptr;
        g_variant_get(reply.get(), "(v)", &inner);
        // The value unpacked from "(v)" is a new reference, released by `owned`. The printed text
        // is freed with g_free.
        shell::gio::Variant owned(inner);
        // FALSE leaves out type annotations, so a string prints quoted, as 'Mirelon'.
        gchar* printed = g_variant_print(inner, FALSE);
        out = printed;
        g_free(printed);
      },
      &value);
  EXPECT_TRUE(iterate_until([&] { return !value.empty(); }));
  return value;
}

TEST(MprisPlayer, MethodsReachTheirHandlersOnce) {
  auto bus = PrivateBus::start();
  ASSERT_NE(bus, nullptr);
  Object<GDBusConnection> own = bus->connect();
  std::vector<std::string> actions;
  int raised = 0;
  // The player's connection belongs to the test thread's default context, so its handlers run
  // inside iterate_until.
  auto player = shell::MprisPlayer::start(
      own.get(), {.on_action = [&](std::string_view a) { actions.emplace_back(a); }, .on_raise = [&] { ++raised; }});
  ASSERT_TRUE(player.ok()) << player.error().text;

  Object<GDBusConnection> client = bus->connect();
  int answered = 0;
  // Every call counts its reply in `answered`, and each reply must be a success.
  const auto call = [&](const char* interface, const char* method) {
    g_dbus_connection_call(
        client.get(), "org.mpris.MediaPlayer2.mirelon", "/org/mpris/MediaPlayer2", interface, method, nullptr,
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          shell::gio::Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
          EXPECT_NE(reply, nullptr);
          ++*static_cast<int*>(data);
        },
        &answered);
  };
  // The name arrives while the main context runs.
  ASSERT_TRUE(iterate_until([&] { return has_owner(client.get(), "org.mpris.MediaPlayer2.mirelon"); }));
  call("org.mpris.MediaPlayer2.Player", "PlayPause");
  call("org.mpris.MediaPlayer2.Player", "Next");
  call("org.mpris.MediaPlayer2.Player", "Stop");
  call("org.mpris.MediaPlayer2.Player", "Previous");
  call("org.mpris.MediaPlayer2", "Raise");
  ASSERT_TRUE(iterate_until([&] { return answered == 5; }));
  // Stop produces no action and Raise goes only to on_raise, so five calls yield three actions, in
  // call order.
  EXPECT_EQ(actions, (std::vector<std::string>{"playpause", "next", "previous"}));
  EXPECT_EQ(raised, 1);

  EXPECT_EQ(player_property(client.get(), "org.mpris.MediaPlayer2", "Identity"), "'Mirelon'");
}

// Desktop widgets and separate play or pause keys call Play and Pause: each
// is the play/pause key where it does what it says, and nothing where the
// transport is already there.
TEST(MprisPlayer, PlayAndPauseActOnlyWhereTheyChangeTheTransport) {
  auto bus = PrivateBus::start();
  ASSERT_NE(bus, nullptr);
  Object<GDBusConnection> own = bus->connect();
  std::vector<std::string> actions;
  auto player = shell::MprisPlayer::start(own.get(), {.on_action = [&](std::string_view a) { actions.emplace_back(a); }, .on_raise = {}});
  ASSERT_TRUE(player.ok()) << player.error().text;
  // `show` sets the status that the player's Play and Pause decisions use.
  const shell::PlaybackSink show = player.value()->playback_sink();
  Object<GDBusConnection> client = bus->connect();
  ASSERT_TRUE(iterate_until([&] { return has_owner(client.get(), "org.mpris.MediaPlayer2.mirelon"); }));

  using enum shell::PlaybackStatus;
  struct Case {
    shell::PlaybackStatus status;
    const char* method;
    std::vector<std::string> actions;
  };
  // Play acts only from Stopped or Paused, and Pause only from Playing; either one sends
  // "playpause" when it acts. PlayPause always sends it. Stop sends nothing in these cases.
  const Case cases[] = {
      {Stopped, "Play", {"playpause"}}, {Paused, "Play", {"playpause"}},  {Playing, "Play", {}},
      {Stopped, "Pause", {}},           {Paused, "Pause", {}},            {Playing, "Pause", {"playpause"}},
      {Stopped, "PlayPause", {"playpause"}}, {Playing, "PlayPause", {"playpause"}},
      {Playing, "Stop", {}},            {Paused, "Stop", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    SCOPED_TRACE(static_cast<int>(c.status));
    // Given on the player's own context, the status is taken at once.
    show(c.status);
    // Cleared after `show`, so only the call's own action is compared.
    actions.clear();
    bool answered = false;
    g_dbus_connection_call(
        client.get(), "org.mpris.MediaPlayer2.mirelon", "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player",
        c.method, nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          shell::gio::Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
          EXPECT_NE(reply, nullptr);
          *static_cast<bool*>(data) = true;
        },
        &answered);
    // The player hands the action on in the turn it answers, so the answer
    // finds it done.
    ASSERT_TRUE(iterate_until([&] { return answered; }));
    EXPECT_EQ(actions, c.actions);
  }
}

// The engine's application handle as the GTK shell's is for the media
// player: the transport's statuses go to the player's sink; events go
// nowhere.
class PlayerApp final : public shell::AppHandle {
 public:
  explicit PlayerApp(shell::PlaybackSink sink) : sink_(std::move(sink)) {}
  core::Status emit(std::string_view, const nlohmann::ordered_json&) override { return {}; }
  // This handle gives no data folder, and emit drops every event with success.
  core::Result<std::filesystem::path> data_folder() const override { return core::fail("none here"); }
  void playback_changed(shell::PlaybackStatus status) override { sink_(status); }

 private:
  shell::PlaybackSink sink_;
};

// One org.freedesktop.DBus.Properties.PropertiesChanged as a client sees it:
// the interface, then each changed property as "name=value" (values in
// GVariant's text form), then the invalidated ones.
std::string changed_text(GVariant* parameters) {
  const gchar* interface = nullptr;
  GVariant* changed = nullptr;
  GVariant* invalidated = nullptr;
  // "@" hands out new references to the dictionary and the array, owned by the two wrappers below.
  // "&s" only borrows the interface name.
  g_variant_get(parameters, "(&s@a{sv}@as)", &interface, &changed, &invalidated);
  shell::gio::Variant changed_owner(changed);
  shell::gio::Variant invalidated_owner(invalidated);
  std::string text = interface;
  GVariantIter iter;
  g_variant_iter_init(&iter, changed);
  const gchar* name = nullptr;
  GVariant* value = nullptr;
  // Each "v" value is a new reference owned by value_owner; the name is borrowed. Example result:
  // "org.mpris.MediaPlayer2.Player PlaybackStatus='Playing'".
  while (g_variant_iter_next(&iter, "{&sv}", &name, &value)) {
    shell::gio::Variant value_owner(value);
    gchar* printed = g_variant_print(value, FALSE);
    text += std::string(" ") + name + "=" + printed;
    g_free(printed);
  }
  // Invalidated names are not listed, only marked.
  if (g_variant_n_children(invalidated) > 0) text += " (invalidated)";
  return text;
}

TEST(MprisPlayer, PlaybackStatusFollowsPlayPauseAndStopWithOneChangeSignalEach) {
  auto bus = PrivateBus::start();
  ASSERT_NE(bus, nullptr);
  Object<GDBusConnection> own = bus->connect();
  auto player = shell::MprisPlayer::start(own.get(), {});
  ASSERT_TRUE(player.ok()) << player.error().text;

  engine::output::FakeHost host;
  // The engine's playback changes pass through ShellEngineEvents into PlayerApp::playback_changed,
  // which feeds the player's sink. So the transport alone drives PlaybackStatus.
  auto created = engine::AudioEngine::create(
      {.events = std::make_shared<commands::ShellEngineEvents>(std::make_shared<PlayerApp>(player.value()->playback_sink())),
       .data_folder = core::fail("none here"),
       .host = host.make_host(),
       .clock = nullptr});
  ASSERT_TRUE(created.ok()) << created.error().text;
  std::shared_ptr<engine::AudioEngine> audio = std::move(created).value();

  Object<GDBusConnection> client = bus->connect();
  std::vector<std::string> signals;
  // The callback runs on the test thread while iterate_until turns the default context, appending
  // one line per PropertiesChanged on the player's path.
  const guint subscription = g_dbus_connection_signal_subscribe(
      client.get(), nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", "/org/mpris/MediaPlayer2",
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
         gpointer data) { static_cast<std::vector<std::string>*>(data)->push_back(changed_text(parameters)); },
      &signals, nullptr);
  ASSERT_TRUE(iterate_until([&] { return has_owner(client.get(), "org.mpris.MediaPlayer2.mirelon"); }));
  // A property as a client reads it.
  const auto get = [&](const char* property) {
    return player_property(client.get(), "org.mpris.MediaPlayer2.Player", property);
  };

  struct Step {
    const char* what;
    std::function<void()> act;
    std::string status;
    std::vector<std::string> signals;
  };
  const std::string kChanged = "org.mpris.MediaPlayer2.Player PlaybackStatus=";
  // A repeated play or pause keeps the status and must send no signal. Every real change sends
  // exactly one.
  const Step steps[] = {
      {"at start", [] {}, "'Stopped'", {}},
      {"play", [&] { audio->play(0, 0, 0); }, "'Playing'", {kChanged + "'Playing'"}},
      {"play again", [&] { audio->play(1, 0, 0); }, "'Playing'", {}},
      {"pause", [&] { audio->pause(); }, "'Paused'", {kChanged + "'Paused'"}},
      {"pause again", [&] { audio->pause(); }, "'Paused'", {}},
      {"stop", [&] { audio->stop(); }, "'Stopped'", {kChanged + "'Stopped'"}},
      {"play after a stop", [&] { audio->play(0, 0, 0); }, "'Playing'", {kChanged + "'Playing'"}},
      {"stop from playing", [&] { audio->stop(); }, "'Stopped'", {kChanged + "'Stopped'"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    signals.clear();
    step.act();
    // Get's reply comes after any signal sent before it, so `signals` is complete by the time the
    // status is compared.
    EXPECT_EQ(get("PlaybackStatus"), step.status);
    EXPECT_EQ(signals, step.signals);
  }
  // The program knows no song's title: nothing to tell.
  EXPECT_EQ(get("Metadata"), "{}");

  // Unsubscribed before the engine goes, so no later signal is pushed into `signals`.
  g_dbus_connection_signal_unsubscribe(client.get(), subscription);
  audio->shutdown();
  // The engine's threads end at their next pass and let it go; the player
  // goes after them, so that nothing reaches it once it has.
  std::weak_ptr<engine::AudioEngine> ending = audio;
  // Only this owner is dropped. Other holders may still have the engine, so the weak pointer is
  // polled until the last one lets go.
  audio.reset();
  EXPECT_TRUE(iterate_until([&] { return ending.expired(); }));
}

}  // namespace
}  // namespace mirelon::test
