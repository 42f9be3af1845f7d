// The program's start-up, setup, menus and media keys on the recording fake
// of the shell, with the real engine on the fake output host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "account/loopback_sign_in.h"
#include "account/upload/upload_registry.h"
#include "commands/desktop/desktop_states.h"
#include "commands/native/engine_services.h"
#include "core/base/diagnostics.h"
#include "desktop/menus.h"
#include "desktop/run.h"
#include "engine/output/fake_host.h"
#include "midi/fake/fake_midi_layer.h"
#include "shell/headless/fake_desktop.h"
#include "shell/headless/fake_keep_awake.h"
#include "tests/midi/support/midi_threads.h"
#include "tests/support/browser/fake_browser.h"
#include "tests/support/http/put_sink.h"

namespace mirelon::desktop {
namespace {

using shell::headless::FakeDesktop;

// Each call builds the same config: one main window that is not created at start and a 1x1 default
// icon. The start-up test compares the main window's settings with windows[0] and the tray with
// default_window_icon, so a change here moves those expectations with it.
shell::ShellConfig test_config() {
  shell::ShellConfig config;
  config.identity = {"Mirelon", "0.7.3", "app.mirelon.desktop"};
  shell::WindowSettings main;
  main.title = "Mirelon";
  main.width = 1280;
  main.height = 800;
  main.min_width = 900;
  main.min_height = 600;
  main.create_at_start = false;
  config.windows.push_back(main);
  config.default_window_icon = shell::Icon{1, 1, {1, 2, 3, 255}};
  return config;
}

// A run of the program on the fake, with what the test wants done while the
// loop runs.
struct FakeRun {
  // First: it joins the MIDI thread after the shell has let its state go.
  test::MidiThreads midi_threads;
  // Shared into every MidiState the setup makes, so all MIDI state in a run sees the same fake
  // ports.
  std::shared_ptr<midi::FakeMidiLayer> midi_layer = std::make_shared<midi::FakeMidiLayer>();
  // Handed to FakeDesktop::while_running in build_shell; it is what the test does while the
  // shell's loop runs.
  std::function<void(FakeDesktop&)> script;
  // Runs on the fresh fake before build_shell returns it to run_app, so refusals such as
  // refuse_key are in place before the program asks for its keys.
  std::function<void(FakeDesktop&)> before;
  // Edits the config from test_config inside build_context; the fatal-stop test uses it to clear
  // the windows.
  std::function<void(shell::ShellConfig&)> change_config;
  // Weak, so the test never keeps the engine alive itself; engine_ended polls for its expiry.
  std::weak_ptr<engine::AudioEngine> engine;
  // Set in build_shell; the fake itself is owned by the unique_ptr handed to run_app, so this is
  // only a view.
  FakeDesktop* desktop = nullptr;
  std::unique_ptr<shell::DesktopShell> kept;
  // What run_app returned: the exit code and whether a restart was asked.
  shell::RunOutcome outcome;
  // Copied from the fake in at_exit, while desktop still points at a live shell, so tests can read
  // it after run_app returns.
  std::vector<std::string> log;
  // Only "[desktop]" lines, gathered while run() runs run_app.
  std::vector<std::string> diagnostics;
  // Shared with the setup, so a test can read taken() and held() after the shell has let its
  // states go.
  std::shared_ptr<shell::headless::FakeKeepAwake> keep_awake = std::make_shared<shell::headless::FakeKeepAwake>();
  // The uploads' registry on the sink's test domain; the sign-in of the
  // command services (none unless a test gives one).
  account::UploadSettings uploads;
  // Null unless a test sets one; passed on unchanged as commands.sign_in.
  std::shared_ptr<account::SignIn> sign_in;

  // Every hook captures this, so the FakeRun must outlive the run_app call that uses the returned
  // params.
  RunParams params() {
    RunParams p;
    // Builds a fresh config on each call and lets change_config edit it before the program sees
    // it.
    p.build_context = [this] {
      shell::ShellConfig config = test_config();
      if (change_config) change_config(config);
      return config;
    };
    // Makes the fake from the program's builder and config, records the raw pointer, applies
    // before and installs script, then hands ownership back as a plain DesktopShell.
    p.build_shell = [this](shell::AppBuilder builder, shell::ShellConfig config)
        -> core::Result<std::unique_ptr<shell::DesktopShell>> {
      auto fake = std::make_unique<FakeDesktop>(std::move(builder), std::move(config));
      desktop = fake.get();
      if (before) before(*fake);
      fake->while_running(script);
      return std::unique_ptr<shell::DesktopShell>(std::move(fake));
    };
    // A real AudioEngine over a fake output host with one device, "a", which is also the default.
    // Only a weak pointer is kept here, so when the engine goes is up to the program.
    p.setup.make_engine = [this](std::shared_ptr<shell::AppHandle> app)
        -> core::Result<std::shared_ptr<engine::AudioEngine>> {
      engine::output::FakeHost host;
      host.set_devices({{.device_id = "a", .name = "Fake speakers"}});
      host.set_default_device("a");
      auto made = engine::AudioEngine::create(commands::shell_engine_services(app, host.make_host()));
      // Stored only on success; on failure engine stays empty and the error goes back to the
      // setup.
      if (made.ok()) engine = made.value();
      return made;
    };
    p.setup.keep_awake = keep_awake;
    // Every MidiState gets the shared fake layer and the midi_threads starter, so started() counts
    // each MIDI thread the program begins.
    p.setup.make_midi_state = [this] {
      return std::make_shared<midi::MidiState>(midi_layer, core::shared_system_clock(), midi_threads.starter());
    };
    // The registry is bound to the test sink's domain and to this run's upload settings, which a
    // test fills in before run().
    p.setup.make_upload_registry = [this] {
      return std::make_shared<account::UploadRegistry>(std::string(test::kSinkDomain), uploads);
    };
    p.commands.sign_in = sign_in;
    // The log is taken as the program ends, so it holds every line up to "run event exit".
    p.at_exit = [this](const shell::RunOutcome&) {
      log = desktop->log();
    };
    return p;
  }

  void run() {
    // The capture is active only for this scope, that is for the whole of run_app; keeping only
    // "[desktop]" lines lets tests compare diagnostics exactly.
    core::DiagnosticCapture capture([this](std::string_view line) {
      if (line.starts_with("[desktop]")) diagnostics.emplace_back(line);
    });
    outcome = run_app(params());
  }
};

// The engine's threads end once it is shut down, and it goes with them.
bool engine_ended(const std::weak_ptr<engine::AudioEngine>& engine) {
  // Polls every 5 ms for up to 10 s; true once the last shared owner has released the engine.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!engine.expired() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return engine.expired();
}

// The script checks the builder, the states, the main window and the menus while the loop runs;
// after the run the log must list start-up steps in exactly this order and no diagnostic may
// appear.
TEST(DesktopStartUp, FillsTheBuilderInOrderAndSetsUpStatesWindowKeysMenusAndTray) {
  FakeRun run;
  run.script = [&](FakeDesktop& d) {
    EXPECT_EQ(d.builder().plugins.size(), 1u);  // only the global-shortcut plugin was given
    EXPECT_EQ(d.builder().plugins[0]->name(), "global-shortcut");
    EXPECT_TRUE(d.builder().command_handler);
    EXPECT_TRUE(d.builder().menu_handler);
    const auto& states = d.states();
    EXPECT_NE(states.get<engine::AudioEngine>(), nullptr);
    EXPECT_NE(states.get<commands::UploadRegistry>(), nullptr);
    EXPECT_NE(states.get<commands::KeepAwakeState>(), nullptr);
    EXPECT_NE(states.get<commands::MidiState>(), nullptr);
    // Equal to windows[0] of test_config, so the program hands the main window's settings through
    // unchanged.
    const shell::WindowSettings& main = d.main_window()->settings();
    EXPECT_EQ(main, test_config().windows[0]);
    EXPECT_TRUE(d.main_window()->hooks().on_response);
    EXPECT_TRUE(d.main_window()->hooks().on_new_window);
    EXPECT_EQ(*d.app_menu(), app_menu());
    EXPECT_EQ(*d.tray(), tray_icon(test_config().default_window_icon));
  };
  run.run();
  EXPECT_EQ(run.outcome.code, 0);
  // Window first, then the three media keys, the media player, the app menu and the tray, and only
  // then the loop's ready and exit events.
  EXPECT_EQ(run.log, (std::vector<std::string>{"window main", "shortcut MediaPlayPause", "shortcut MediaTrackNext",
                                               "shortcut MediaTrackPrevious", "media player", "app menu", "tray",
                                               "run event ready", "run event exit"}));
  EXPECT_TRUE(run.diagnostics.empty());
}

TEST(DesktopStartUp, TheMenusReadAsTheyShow) {
  // The menus are built without running the program, so this checks app_menu and tray_icon on
  // their own.
  const shell::Menu menu = app_menu();
  ASSERT_EQ(menu.entries.size(), 2u);
  const auto& mirelon = std::get<shell::Submenu>(menu.entries[0]);
  const auto& playback = std::get<shell::Submenu>(menu.entries[1]);
  EXPECT_EQ(mirelon.text, "Mirelon");
  EXPECT_EQ(playback.text, "Playback");
  using shell::MenuItem;
  using shell::MenuSeparator;
  using shell::PredefinedItem;
  using A = shell::PredefinedAction;
  EXPECT_EQ(mirelon.entries,
            (std::vector<shell::MenuEntry>{MenuItem{"about", "About Mirelon"},
                                           MenuItem{"check-updates", "Check for Updates\u2026"}, MenuSeparator{},
                                           PredefinedItem{A::Hide, "_Hide"}, PredefinedItem{A::HideOthers, "Hide Others"},
                                           MenuSeparator{}, PredefinedItem{A::Quit, "_Exit"}}));
  EXPECT_EQ(playback.entries, (std::vector<shell::MenuEntry>{MenuItem{"playpause", "Play / Pause"}, MenuSeparator{},
                                                             MenuItem{"next", "Next Song"},
                                                             MenuItem{"previous", "Previous Song"}, MenuSeparator{},
                                                             MenuItem{"stop", "Stop"}}));
  // With no icon given the tray keeps none, while its title and menu still come out in full.
  const shell::TrayIcon tray = tray_icon(std::nullopt);
  EXPECT_EQ(tray.title, "Mirelon");
  EXPECT_EQ(tray.icon, std::nullopt);
  EXPECT_EQ(tray.menu.entries,
            (std::vector<shell::MenuEntry>{MenuItem{"playpause", "Play / Pause"}, MenuItem{"next", "Next Song"},
                                           MenuItem{"previous", "Previous Song"}, MenuItem{"stop", "Stop"},
                                           MenuSeparator{}, MenuItem{"show", "Show Mirelon"},
                                           MenuItem{"quit", "Quit"}}));
}

// Only play/pause is refused: its reason ends up in one diagnostic line, the other two keys are
// still logged, and the window and the tray still come up.
TEST(DesktopStartUp, ARefusedMediaKeyIsWrittenAndTheOthersStillRegister) {
  FakeRun run;
  run.before = [](FakeDesktop& d) { d.refuse_key("MediaPlayPause", "another client holds XF86AudioPlay"); };
  run.run();
  EXPECT_EQ(run.diagnostics, (std::vector<std::string>{
                                 "[desktop] media key MediaPlayPause not registered: another client holds XF86AudioPlay"}));
  EXPECT_EQ(std::count(run.log.begin(), run.log.end(), "window main"), 1);
  // Two "shortcut" lines out of three: the refused key never reaches the log.
  EXPECT_EQ(std::count_if(run.log.begin(), run.log.end(), [](const std::string& l) { return l.starts_with("shortcut "); }),
            2);
  EXPECT_NE(std::find(run.log.begin(), run.log.end(), "tray"), run.log.end());
}

// With every global key refused, no "shortcut" line appears at all, a single diagnostic line
// carries the reason, and the rest of start-up runs in its usual order.
TEST(DesktopStartUp, WhereNoGlobalKeyCanBeGrabbedOneLineSaysTheKeysComeThroughTheMediaPlayer) {
  FakeRun run;
  run.before = [](FakeDesktop& d) { d.refuse_global_keys("global keys need an X11 display, and this one is not"); };
  run.run();
  EXPECT_EQ(run.diagnostics, (std::vector<std::string>{
                                 "[desktop] media keys arrive through the media player on the session bus (MPRIS), "
                                 "not as global keys: global keys need an X11 display, and this one is not"}));
  EXPECT_EQ(run.log, (std::vector<std::string>{"window main", "media player", "app menu", "tray", "run event ready",
                                               "run event exit"}));
}

// One case of the events test: what names the input, events the recorded events expected as
// "name:text", and window_ops the log lines that the input alone should add.
struct EventRow {
  std::string what;  // "menu ID", "key KEY down|up", "player METHOD", "hide"
  std::vector<std::string> events;  // "media-control:\"playpause\""
  std::vector<std::string> window_ops;
};

TEST(DesktopEvents, MenusKeysAndThePlayerBecomeEventsAndBringUps) {
  // Ids not in the menus ("added-later", and "Show" with a capital letter), a key release and the
  // player's Stop produce neither events nor window operations.
  const std::vector<EventRow> rows = {
      {"menu playpause", {"media-control:\"playpause\""}, {}},
      {"menu next", {"media-control:\"next\""}, {}},
      {"menu previous", {"media-control:\"previous\""}, {}},
      {"menu stop", {"media-control:\"stop\""}, {}},
      {"menu show", {}, {"show main", "unminimize main", "focus main"}},
      {"menu about", {"app-menu:\"about\""}, {"show main", "unminimize main", "focus main"}},
      {"menu check-updates", {"app-menu:\"check-updates\""}, {"show main", "unminimize main", "focus main"}},
      {"menu added-later", {}, {}},
      {"menu Show", {}, {}},
      {"key MediaPlayPause down", {"media-control:\"playpause\""}, {}},
      {"key MediaPlayPause up", {}, {}},
      {"key MediaTrackNext down", {"media-control:\"next\""}, {}},
      {"key MediaTrackPrevious down", {"media-control:\"previous\""}, {}},
      {"player PlayPause", {"media-control:\"playpause\""}, {}},
      {"player Next", {"media-control:\"next\""}, {}},
      {"player Previous", {"media-control:\"previous\""}, {}},
      {"player Stop", {}, {}},
      {"player Raise", {}, {"show main", "unminimize main", "focus main"}},
      {"hide", {}, {"hide main"}},
  };
  for (const EventRow& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh run for each row, so the records and log of one row never reach the next.
    FakeRun run;
    // The log's length when the script starts; only lines added after it are compared with
    // window_ops.
    std::size_t log_before = 0;
    run.script = [&](FakeDesktop& d) {
      log_before = d.log().size();
      const std::string& w = row.what;
      if (w.starts_with("menu ")) d.click_menu(w.substr(5));
      if (w.starts_with("key ")) {
        // For "key MediaTrackNext down" the last space sits before "down", so substr(4, space - 4)
        // gives "MediaTrackNext" and the "down" suffix picks Pressed.
        const std::size_t space = w.rfind(' ');
        EXPECT_TRUE(d.key(w.substr(4, space - 4), w.ends_with("down") ? shell::ShortcutState::Pressed
                                                                       : shell::ShortcutState::Released));
      }
      if (w.starts_with("player ")) {
        EXPECT_TRUE(d.media_player(w.substr(7)));
      }
      if (w == "hide") d.choose(shell::PredefinedAction::Hide);
      std::vector<std::string> events;
      // Only RecordedEvent records are kept; any other kind of record is skipped.
      for (const auto& record : d.recording().records()) {
        if (const auto* e = std::get_if<shell::headless::RecordedEvent>(&record)) events.push_back(e->name + ":" + e->text);
      }
      EXPECT_EQ(events, row.events);
      // The offset is cast because iterator arithmetic takes a signed difference.
      EXPECT_EQ(std::vector<std::string>(d.log().begin() + static_cast<std::ptrdiff_t>(log_before), d.log().end()),
                row.window_ops);
    };
    run.run();
    EXPECT_EQ(run.outcome.code, 0);
  }
}

// The window is hidden, marked minimized by hand, then brought back by "show"; "quit" must then
// end the run with code 0, no restart, a single "exit 0" and the engine released within
// engine_ended's limit.
TEST(DesktopEvents, AHiddenWindowComesBackOnShowAndQuitEndsWithCodeZeroAfterTheEngineShutsDown) {
  FakeRun run;
  run.script = [](FakeDesktop& d) {
    d.choose(shell::PredefinedAction::Hide);
    EXPECT_FALSE(d.main_window()->visible);
    // Set directly, so that show's unminimize has something to undo.
    d.main_window()->minimized = true;
    d.click_menu("show");
    EXPECT_TRUE(d.main_window()->visible);
    EXPECT_FALSE(d.main_window()->minimized);
    EXPECT_TRUE(d.main_window()->focused);
    d.click_menu("quit");
  };
  run.run();
  EXPECT_EQ(run.outcome.code, 0);
  EXPECT_FALSE(run.outcome.restart);
  EXPECT_EQ(std::count(run.log.begin(), run.log.end(), "exit 0"), 1);
  EXPECT_EQ(run.log.back(), "run event exit");
  EXPECT_TRUE(engine_ended(run.engine));
}

TEST(DesktopEvents, PageCommandsFindEveryState) {
  FakeRun run;
  run.script = [](FakeDesktop& d) {
    // Each command is invoked by name and its answer awaited; turning keep-awake on answers null,
    // and the request shows up afterwards as taken() == 1.
    const auto call = d.invoke("desktop_set_keep_awake", {{"enabled", true}});
    const auto answer = d.recording().wait_answer(call);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->answer.text, "null");
    const auto supported = d.recording().wait_answer(d.invoke("native_audio_supported"));
    ASSERT_TRUE(supported);
    EXPECT_EQ(supported->answer.text, "true");
    const auto name = d.recording().wait_answer(d.invoke("plugin:app|name"));
    ASSERT_TRUE(name);
    // The app's name comes from the config's identity and is answered as a JSON string.
    EXPECT_EQ(name->answer.text, "\"Mirelon\"");
    // The MIDI input's state: the first start starts its thread, which
    // lists the ports and sends them on the page's channel.
    const auto started = d.recording().wait_answer(d.invoke("desktop_midi_start", {{"onEvent", "__CHANNEL__:7"}}));
    ASSERT_TRUE(started);
    EXPECT_EQ(started->answer.text, "null");
    // Channel 7 is the one named in onEvent, and the port list from the MIDI thread arrives on it.
    EXPECT_TRUE(d.recording().wait_messages(7, 1));
    const auto stopped = d.recording().wait_answer(d.invoke("desktop_midi_stop"));
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->answer.text, "null");
  };
  run.run();
  // A single start made a single MIDI thread.
  EXPECT_EQ(run.midi_threads.started(), 1u);
  EXPECT_EQ(run.keep_awake->taken(), 1);
  // The shell let its states go, and the request with them.
  EXPECT_EQ(run.keep_awake->held(), 0);
}

// The uploads' registry from the setup's maker and the sign-in from the
// command services, as the program gives them, reached from the page.
TEST(DesktopEvents, UploadsAndSignInUseTheProgramsServices) {
  // The sink serves a host under its test domain; the fake browser answers the sign-in with a
  // request to /cb that carries the code c0de.
  test::PutSink sink;
  const std::string host = "songs." + std::string(test::kSinkDomain);
  test::FakeBrowser browser({{{test::browser_request("/cb?code=c0de&state={state}")}}});
  FakeRun run;
  // The upload transport trusts the sink's CA file and resolves the song host to the sink, so the
  // page's URL reaches it.
  run.uploads.transport.ca_file = sink.ca_file();
  run.uploads.transport.resolve = {sink.resolve_entry(host)};
  // A loopback sign-in that opens its URLs in the fake browser instead of a real one.
  run.sign_in = std::make_shared<account::LoopbackSignIn>(account::LoopbackSignInOptions{.open_url = browser.opener()});
  run.script = [&](FakeDesktop& d) {
    const auto answer_to = [&](shell::headless::CallId call) {
      const auto answer = d.recording().wait_answer(call);
      return answer ? answer->answer.text : std::string("(no answer)");
    };
    // An empty song: the fake shell's page sends JSON bodies only.
    EXPECT_EQ(answer_to(d.invoke("desktop_upload_begin",
                                 {{"url", sink.url(host, "/song.m4a")}, {"contentType", "audio/mp4"}, {"size", 0}})),
              "1");
    // Upload 1 is the first one begun; its size of 0 leaves nothing sent or queued, and finishing
    // answers the sink's status.
    EXPECT_EQ(answer_to(d.invoke("desktop_upload_progress", {{"id", 1}})), R"({"sent":0,"queued":0})");
    EXPECT_EQ(answer_to(d.invoke("desktop_upload_finish", {{"id", 1}})), "200");
    // A URL outside the sink's domain is refused with this text and sends nothing, which is why
    // the sink sees one request only.
    EXPECT_EQ(answer_to(d.invoke("desktop_upload_begin",
                                 {{"url", "https://songs.storage.elsewhere.test/x"}, {"contentType", "a"}, {"size", 1}})),
              "not an upload URL");
    // Sign-in answers the code from the browser's callback as a JSON string; the browser was
    // opened on the web origin's login page with a loopback http URL on 127.0.0.1.
    EXPECT_EQ(answer_to(d.invoke("desktop_login", {{"webOrigin", "https://mirelon.invalid"},
                                                    {"challenge", "ab"},
                                                    {"state", "cd"}})),
              "\"c0de\"");
  };
  run.run();
  EXPECT_EQ(run.outcome.code, 0);
  ASSERT_EQ(sink.requests().size(), 1u);
  EXPECT_EQ(sink.requests()[0].head.target, "/song.m4a");
  EXPECT_TRUE(browser.url().starts_with("https://mirelon.invalid/login?desktop_auth=http%3A%2F%2F127.0.0.1%3A"));
}

// The "threadsafe" style runs each death test in a newly started copy of the test binary, which
// the run's threads need.
class DesktopFatalStops : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// With no windows defined, set-up ends the process with code 101 and this text.
TEST_F(DesktopFatalStops, ASetupWithoutWindowsStopsWithItsText) {
  EXPECT_EXIT(
      {
        FakeRun run;
        run.change_config = [](shell::ShellConfig& c) { c.windows.clear(); };
        run_app(run.params());
      },
      ::testing::ExitedWithCode(101), "Failed to setup app: no window is defined");
}

// A throwing build_context also ends with 101 and the context's line.
TEST_F(DesktopFatalStops, AFailedContextWritesItsLineAndEndsWith101) {
  EXPECT_EXIT(
      {
        FakeRun run;
        RunParams p = run.params();
        p.build_context = []() -> shell::ShellConfig { throw std::runtime_error("broken"); };
        run_app(std::move(p));
      },
      ::testing::ExitedWithCode(101), "generated configuration context failed during its creation");
}

// The stub returns EAGAIN without starting anything; the stop message names the system's error
// text and number.
TEST_F(DesktopFatalStops, AContextThreadThatCannotStartNamesTheSystemError) {
  EXPECT_EXIT(
      {
        FakeRun run;
        RunParams p = run.params();
        p.start_thread = [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; };
        run_app(std::move(p));
      },
      ::testing::ExitedWithCode(101),
      "unable to create thread with 8MiB stack: Resource temporarily unavailable \\(os error 11\\)");
}

// The shell's failure text follows the fixed prefix, and the process ends with 101.
TEST_F(DesktopFatalStops, AShellThatRefusesToBuildStopsTheProgram) {
  EXPECT_EXIT(
      {
        FakeRun run;
        RunParams p = run.params();
        p.build_shell = [](shell::AppBuilder, shell::ShellConfig) -> core::Result<std::unique_ptr<shell::DesktopShell>> {
          return core::fail("no display");
        };
        run_app(std::move(p));
      },
      ::testing::ExitedWithCode(101), "error while running the GTK shell application: no display");
}

}  // namespace
}  // namespace mirelon::desktop
