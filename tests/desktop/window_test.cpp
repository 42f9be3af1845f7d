// The real window: the program's start-up, setup and GTK shell with test
// pages (window_app/), on the display and session bus that
// scripts/with-desktop gives this test, and once on a Wayland compositor of
// the test's own (weston, headless). Each case starts the test application
// and reads what its pages report.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/gtk/call_requests.h"
#include "tests/desktop/headless_weston.h"
#include "tests/desktop/x11_key_holder.h"
#include "tests/support/child_environment.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tray/tray_host.h"

namespace mirelon::test {
namespace {

using nlohmann::json;

constexpr auto kAppLimit = std::chrono::seconds(120);

// The lines of `text` that contain `part`.
std::vector<std::string> lines_with(const std::string& text, std::string_view part) {
  std::vector<std::string> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(part) != std::string::npos) out.push_back(line);
  }
  return out;
}

// The program's own diagnostics in `text`: the lines that start with '['.
std::vector<std::string> diagnostics_in(const std::string& text) {
  std::vector<std::string> out;
  for (std::string& line : lines_with(text, "[")) {
    if (line.starts_with("[")) out.push_back(std::move(line));
  }
  return out;
}

// One run of the test application, its output in files.
class App {
 public:
  // `environment`: variables set ("NAME=value") or removed ("NAME") for
  // this run, over the test's own.
  App(const TempFolder& folder, const std::string& name, const std::string& page,
      const std::vector<std::string>& environment = {})
      : out_(folder.path() / (name + ".out")), err_(folder.path() / (name + ".err")) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string program = MIRELON_WINDOW_TEST_APP;
    std::vector<char*> argv = {program.data(), const_cast<char*>(page.c_str()), nullptr};
    std::vector<std::string> variables = environment_with(environment);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    started_ = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
  }

  // The exit status, or none when it did not end in time (then killed).
  std::optional<int> wait() {
    if (!started_) return std::nullopt;
    const auto limit = std::chrono::steady_clock::now() + kAppLimit;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > limit) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? std::optional(WEXITSTATUS(status)) : std::nullopt;
  }

  // Waits until standard output holds `text` (false after the limit).
  bool wait_for_output(const std::string& text) {
    const auto limit = std::chrono::steady_clock::now() + kAppLimit;
    while (output().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  std::string output() const { return read_file(out_); }
  std::string errors() const { return read_file(err_); }

  // The page's reports, in order.
  std::vector<json> reports() const {
    std::vector<json> out;
    std::istringstream lines(output());
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("REPORT ")) out.push_back(json::parse(line.substr(7)));
    }
    return out;
  }

  std::vector<std::string> opened() const {
    std::vector<std::string> out;
    std::istringstream lines(output());
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("OPENED ")) out.push_back(line.substr(7));
    }
    return out;
  }

 private:
  std::filesystem::path out_;
  std::filesystem::path err_;
  pid_t pid_ = 0;
  bool started_ = false;
};

TEST(DesktopWindow, ThePageCallsListensAndNavigatesThenTheNextStartFindsItsStorage) {
  TempFolder folder("desktop-window");
  const std::filesystem::path screenshot = folder.path() / "window.png";
  setenv("MIRELON_TEST_SCREENSHOT", screenshot.c_str(), 1);
  std::optional<int> status;
  {
    KeyHolder holder;
    ASSERT_TRUE(holder.holding());
    KeymapWithout without_previous("XF86AudioPrev");
    ASSERT_TRUE(without_previous.changed());
    App app(folder, "scenario", "scenario.html");
    status = app.wait();
    const std::string errors = app.errors();
    // Each key says why it was not registered: held by another client, or
    // not on the keymap at all.
    EXPECT_NE(errors.find("[desktop] media key MediaPlayPause not registered: another X client holds XF86AudioPlay"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("[desktop] media key MediaTrackPrevious not registered: XF86AudioPrev is not on this "
                          "display's keymap"),
              std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("media key MediaTrackNext"), std::string::npos) << errors;
    ASSERT_EQ(status, 0) << app.output() << errors;

    // One browser opening per request: a navigation, a link to a new
    // window, a script's window; the mailto link opens nothing.
    EXPECT_EQ(app.opened(), (std::vector<std::string>{"https://example.org/away?token=secret",
                                                      "https://example.org/blank", "https://example.org/open"}));
    const std::vector<json> reports = app.reports();
    ASSERT_EQ(reports.size(), 2u) << app.output();
    const json& r = reports[0];
    EXPECT_EQ(r["sync"], json::parse(R"({"a":[1,"two",null]})"));
    EXPECT_EQ(r["async"], 42);
    EXPECT_EQ(r["raw"], json::parse("[65,66,1,2,3]"));
    EXPECT_EQ(r["emptyRaw"], json::array());
    EXPECT_EQ(r["error"], json::parse(R"({"error":"it went wrong"})"));
    EXPECT_EQ(r["event"], json::parse(R"({"x":1,"s":"</script>"})"));
    EXPECT_EQ(r["channelInOrder"], true);
    EXPECT_EQ(r["pathJoin"]["error"], "Command plugin:path|join not found");
    EXPECT_EQ(r["appHide"]["error"], "Command plugin:app|app_hide not allowed by ACL");
    EXPECT_EQ(r["fromPath"]["error"],
              "Command plugin:image|from_path is refused: it would let the page read any file of this computer");
    EXPECT_EQ(r["name"], "Mirelon");
    EXPECT_EQ(r["deep"], json::parse(R"({"status":422,"text":"invalid JSON body: JSON nested deeper than 512 levels"})"));
    EXPECT_EQ(r["supported"], true);
    EXPECT_EQ(r["before"], "mirelon://localhost/scenario.html");
    EXPECT_EQ(r["after"], "mirelon://localhost/scenario.html");
    EXPECT_EQ(r["opened"], nullptr);

    const json& reloaded = reports[1];
    EXPECT_EQ(reloaded["stale"], "the channel's window is gone");
    const json& probe = reloaded["probe"];
    EXPECT_EQ(probe["size"], json::parse("[1280,800]"));
    EXPECT_EQ(probe["minimum"], json::parse("[900,600]"));
    EXPECT_EQ(probe["title"], "Mirelon");
    EXPECT_EQ(probe["decorated"], true);
    EXPECT_EQ(probe["menuBar"], json::parse(R"([
      {"label":"Mirelon","items":["About Mirelon","Check for Updates\u2026","-","_Hide","Hide Others","-","_Exit"]},
      {"label":"Playback","items":["Play / Pause","-","Next Song","Previous Song","-","Stop"]}])"));
    EXPECT_GT(probe["menuBarHeight"].get<int>(), 10);
    // What a person sees under the menu bar: the page.
    EXPECT_EQ(probe["pageColour"], json::parse("[58,123,213]"));
    EXPECT_TRUE(std::filesystem::exists(screenshot));
  }
  unsetenv("MIRELON_TEST_SCREENSHOT");

  // The next start: what the page stored just before "Quit" is there; a
  // restart starts the program anew; an exit with code 3 ends it with 3.
  App next(folder, "next-start", "next-start.html");
  EXPECT_EQ(next.wait(), 3) << next.output() << next.errors();
  EXPECT_EQ(next.reports(), (std::vector<json>{json::parse(R"({"kept":"kept before quit"})"),
                                               json::parse(R"({"restarted":true})")}));
}

// Each load of the page ends its web process (a crash does the same) with a
// call still open: the window loads the same page again twice, its session
// storage intact, and on the third end within the minute loads it no more
// and shows why in its place. One line per end, one for what was dropped.
TEST(DesktopWindow, APageThatEndsThreeTimesWithinAMinuteIsLoadedNoMoreAndTheWindowSaysSo) {
  TempFolder folder("desktop-page-ends");
  const std::filesystem::path screenshot = folder.path() / "given-up.png";
  setenv("MIRELON_TEST_SCREENSHOT", screenshot.c_str(), 1);
  App app(folder, "page-ends", "page-ends.html");
  const std::optional<int> status = app.wait();
  unsetenv("MIRELON_TEST_SCREENSHOT");
  const std::string errors = app.errors();
  ASSERT_EQ(status, 0) << app.output() << errors;
  const std::vector<json> reports = app.reports();
  ASSERT_EQ(reports.size(), 4u) << app.output();
  EXPECT_EQ(reports[0], json::parse(R"({"load":1})"));
  EXPECT_EQ(reports[1], json::parse(R"({"load":2})"));
  EXPECT_EQ(reports[2], json::parse(R"({"load":3})"));
  EXPECT_EQ(reports[3]["pageShown"], false);
  EXPECT_NE(reports[3]["notice"].get<std::string>().find("stopped working three times within a minute"),
            std::string::npos)
      << reports[3].dump();
  EXPECT_TRUE(std::filesystem::exists(screenshot));

  std::vector<std::string> ended;
  std::istringstream lines(errors);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("[desktop] the page of window main ended")) ended.push_back(line);
  }
  const std::string ended_prefix =
      "[desktop] the page of window main ended: its web process was ended by the program";
  ASSERT_EQ(ended.size(), 3u) << errors;
  EXPECT_EQ(ended[0], ended_prefix + "; loading the page again");
  EXPECT_EQ(ended[1], ended_prefix + "; loading the page again");
  EXPECT_EQ(ended[2], ended_prefix + ", 3 times within a minute; the window loads the page no more and says so");
  EXPECT_EQ(errors.find("did not reach the page"), std::string::npos) << errors;
}

TEST(DesktopWindow, ASecondLaunchBringsTheFirstWindowUpAndEndsAndClosingEndsWithZero) {
  TempFolder folder("desktop-second-launch");
  App first(folder, "first", "second-launch.html");
  ASSERT_TRUE(first.wait_for_output(R"(REPORT {"hidden":"hidden"})")) << first.output() << first.errors();
  App second(folder, "second", "second-launch.html");
  EXPECT_EQ(second.wait(), 0) << second.errors();
  EXPECT_TRUE(second.reports().empty());
  EXPECT_EQ(first.wait(), 0) << first.errors();
  EXPECT_EQ(first.reports().back(), json::parse(R"({"presented":true})"));
}

// Files of the front end that are no pages yet where script could run, each
// opened as the top document: an SVG image, then an ".htm" page. Their own
// inline script and eval are refused by the policy they are served with, and
// the SVG image has no page bridge; the script file they load reports it.
TEST(DesktopWindow, InlineScriptOfAnSvgOrHtmDocumentDoesNotRun) {
  TempFolder folder("desktop-script-kinds");
  App app(folder, "script-kinds", "inline.svg");
  EXPECT_EQ(app.wait(), 0) << app.output() << app.errors();
  EXPECT_EQ(app.reports(), (std::vector<json>{json::parse(R"({"document":"svg","type":"image/svg+xml",
                                                              "bridge":"undefined","eval":"EvalError",
                                                              "inline":{"refusedBy":"script-src-elem"}})"),
                                               json::parse(R"({"document":"htm","type":"text/html",
                                                              "bridge":"object","eval":"EvalError",
                                                              "inline":{"refusedBy":"script-src-elem"}})")}))
      << app.output() << app.errors();
}

// Forms in the page post to the command path, as markup that reached a page
// could: into a frame, a new window and the page itself, and a fetch leaves
// out the bridge's header. Nothing runs: no sign-in page opens for them, no
// frame shows an answer, the page stays; the bridge's own calls still work.
TEST(DesktopWindow, OnlyTheBridgeCallsCommandsNotAFormPostNorAFetchWithoutItsHeader) {
  TempFolder folder("desktop-form-post");
  App app(folder, "form-post", "form-post.html");
  EXPECT_EQ(app.wait(), 0) << app.output() << app.errors();
  const std::vector<json> reports = app.reports();
  ASSERT_EQ(reports.size(), 2u) << app.output() << app.errors();
  const json refused = {{"status", shell::gtk::kNotFromBridgeStatus},
                        {"text", std::string(shell::gtk::kNotFromBridgeText)}};
  EXPECT_EQ(reports[0]["bare"], refused);
  EXPECT_EQ(reports[0]["forged"], refused);
  const json untouched = {{"href", "about:blank"}, {"text", ""}};
  EXPECT_EQ(reports[0]["frames"], json::array({untouched, untouched}));
  EXPECT_EQ(reports[0]["version"], "0.7.3");
  EXPECT_EQ(reports[1]["stayed"], "mirelon://localhost/form-post.html");

  // Only the bridge's sign-in opened the browser.
  const std::vector<std::string> opened = app.opened();
  ASSERT_EQ(opened.size(), 1u) << app.output();
  EXPECT_TRUE(opened[0].starts_with("https://bridge.invalid/login?desktop_auth=http%3A%2F%2F127.0.0.1%3A"))
      << opened[0];
  EXPECT_TRUE(opened[0].ends_with("%2Fcb&desktop_challenge=ab&desktop_state=abcdef01")) << opened[0];
}

// GDK's own complaint on a compositor without a seat (weston's headless
// backend has no keyboard): GTK looks for the seat's keyboard whatever the
// program does. A desktop session always has a seat.
constexpr std::string_view kNoSeatCritical = "gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT (seat)' failed";

// The critical lines of `errors` other than the seat-less compositor's.
std::vector<std::string> criticals(const std::string& errors) {
  std::vector<std::string> out = lines_with(errors, "CRITICAL");
  std::erase_if(out, [](const std::string& line) { return line.find(kNoSeatCritical) != std::string::npos; });
  return out;
}

constexpr std::string_view kNoTrayYet =
    "[desktop] no tray yet: no tray host on the session bus (org.kde.StatusNotifierWatcher); the icon shows when one "
    "appears";

TEST(DesktopWindow, TheTrayComesWithItsHostAndItsQuitEndsThroughTheEngineShutdownWithZero) {
  TempFolder folder("desktop-tray");
  App app(folder, "tray", "tray-quit.html");
  ASSERT_TRUE(app.wait_for_output(R"(REPORT {"engine":{"streamOpen":true}})")) << app.output() << app.errors();

  // A panel's tray host appears; the item registers with it, and "Quit" in
  // its menu, picked as a panel picks it, ends the program.
  auto host = TrayHost::start();
  ASSERT_TRUE(host.ok()) << host.error().text;
  const std::optional<TrayHost::Item> item = (*host)->wait_for_item(std::chrono::seconds(30));
  ASSERT_TRUE(item.has_value()) << app.errors();
  EXPECT_EQ(item->path, "/org/ayatana/NotificationItem/app_mirelon_desktop");
  const core::Status clicked = (*host)->click(*item, "Quit");
  EXPECT_TRUE(clicked.ok()) << clicked.error().text;
  EXPECT_EQ(app.wait(), 0) << app.output() << app.errors();
  // The exit event shut the engine down: its stream is closed.
  EXPECT_NE(app.output().find("ENGINE stream closed"), std::string::npos) << app.output();

  const std::string errors = app.errors();
  EXPECT_EQ(lines_with(errors, std::string(kNoTrayYet)).size(), 1u) << errors;
  EXPECT_EQ(criticals(errors), std::vector<std::string>{}) << errors;
}

TEST(DesktopWindow, OnWaylandTheWindowMapsThePageAnswersAndExitEndsWithZeroWithoutACritical) {
  TempFolder folder("desktop-wayland");
  HeadlessWeston weston(folder.path());
  if (weston.failure()) GTEST_SKIP() << "no Wayland compositor for this test: " << *weston.failure();
  App app(folder, "wayland", "smoke.html", weston.environment());
  const std::optional<int> status = app.wait();
  const std::string errors = app.errors();
  EXPECT_EQ(status, 0) << app.output() << errors;

  const std::vector<json> reports = app.reports();
  ASSERT_EQ(reports.size(), 1u) << app.output() << errors;
  const json& r = reports[0];
  EXPECT_EQ(r["supported"], true);
  EXPECT_EQ(r["probe"]["mapped"], true);
  EXPECT_EQ(r["probe"]["size"], json::parse("[1280,800]"));
  EXPECT_EQ(r["engine"]["streamOpen"], true);
  // "Exit" of the real menu bar went through the exit event's engine
  // shutdown.
  EXPECT_NE(app.output().find("ENGINE stream closed"), std::string::npos) << app.output();

  EXPECT_EQ(criticals(errors), std::vector<std::string>{}) << errors;
  // Every line the program itself wrote: media keys once, with where they
  // come from, and the tray waiting for a host.
  EXPECT_EQ(diagnostics_in(errors),
            (std::vector<std::string>{"[desktop] media keys arrive through the media player on the session bus "
                                      "(MPRIS), not as global keys: global keys need an X11 display, and this one "
                                      "is not",
                                      std::string(kNoTrayYet)}))
      << errors;
}

}  // namespace
}  // namespace mirelon::test
