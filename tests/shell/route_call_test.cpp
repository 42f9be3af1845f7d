// Where the page's calls go: the access check first, then the command
// handler, the app module, a plugin, or "not found"; three granted shell
// commands refused outright. Through the recording fake of the shell.
#include "shell/api/route_call.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/headless/fake_desktop.h"

namespace mirelon::shell {
namespace {

// Claims only "say" and echoes the body. For other commands under "echo" it returns false, so the
// answer is "not found".
class EchoPlugin final : public ShellPlugin {
 public:
  std::string_view name() const override { return "echo"; }
  bool invoke(std::string_view command, InvokeRequest& request, DesktopApp&) override {
    if (command != "say") return false;
    request.reply.answer_json(*request.body.json_value());
    return true;
  }
};

struct Row {
  std::string command;
  std::string page;
  Answer expected;
};

TEST(RouteCall, EveryCallGoesWhereItBelongsAndIsAnsweredOnce) {
  AppBuilder builder;
  builder.plugins.push_back(std::make_unique<EchoPlugin>());
  // The handler takes only native_audio_supported. Any other native_ name it returns false for is
  // answered "not found".
  builder.command_handler = [](InvokeRequest& request) {
    if (request.command != "native_audio_supported") return false;
    request.reply.answer_json(true);
    return true;
  };
  ShellConfig config;
  // These three strings are what plugin:app|name, version and identifier answer.
  config.identity = {"Mirelon", "0.7.3", "app.mirelon.desktop"};
  std::vector<std::string> checked;
  config.access = [&](std::string_view command, const CallOrigin& origin) -> core::Status {
    checked.push_back(std::string(command) + " " + origin.window + " " + origin.page_url);
    if (!origin.page_url.starts_with("mirelon://localhost/") || command.starts_with("plugin:global-shortcut|")) {
      return core::fail("Command " + std::string(command) + " not allowed by ACL");
    }
    return {};
  };
  // The fake desktop routes each call and records its answer, as the headless shell does.
  headless::FakeDesktop desktop(std::move(builder), std::move(config));
  const std::string local = "mirelon://localhost/index.html";
  // A page may send a name of any length; the answer quotes only its start.
  const std::string long_name(1 << 20, 'n');
  // 200 n's and an ellipsis. "native_" and "plugin:" are 7 characters each, and they count toward
  // the 200 quoted, so substr(7) leaves the 193 n's that follow them.
  const std::string quoted_name = std::string(200, 'n') + "\u2026";
  // The rows show the order: the access check refuses a call from another page before the handler
  // sees it. The three refused shell commands pass the access check and are refused with their own
  // reason. "plugin:nobar" has no `|`, and is answered "not found" like a plugin that does not
  // exist.
  const std::vector<Row> rows = {
      {"native_audio_supported", local, Answer::json_text("true")},
      {"native_nope", local, Answer::error("Command native_nope not found")},
      {"native_audio_supported", "https://elsewhere.example/", Answer::error("Command native_audio_supported not allowed by ACL")},
      {"plugin:app|name", local, Answer::json_text("\"Mirelon\"")},
      {"plugin:app|version", local, Answer::json_text("\"0.7.3\"")},
      {"plugin:app|identifier", local, Answer::json_text("\"app.mirelon.desktop\"")},
      {"plugin:app|bundle_type", local, Answer::error("Command plugin:app|bundle_type not found")},
      {"plugin:echo|say", local, Answer::json_text("{\"a\":1}")},
      {"plugin:echo|shout", local, Answer::error("Command plugin:echo|shout not found")},
      {"plugin:path|join", local, Answer::error("Command plugin:path|join not found")},
      {"plugin:nobar", local, Answer::error("Command plugin:nobar not found")},
      {"native_" + long_name, local, Answer::error("Command native_" + quoted_name.substr(7) + " not found")},
      {"plugin:" + long_name, local, Answer::error("Command plugin:" + quoted_name.substr(7) + " not found")},
      {"plugin:global-shortcut|register", local,
       Answer::error("Command plugin:global-shortcut|register not allowed by ACL")},
      {"plugin:image|from_path", local,
       Answer::error("Command plugin:image|from_path is refused: it would let the page read any file of this computer")},
      {"plugin:tray|set_temp_dir_path", local,
       Answer::error("Command plugin:tray|set_temp_dir_path is refused: the page does not choose where the program writes")},
      {"plugin:webview|internal_toggle_devtools", local,
       Answer::error("Command plugin:webview|internal_toggle_devtools is refused: the developer tools stay closed")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command + " from " + row.page);
    // Every call sends {"a":1}, which is what the echo plugin answers with.
    const auto call = desktop.invoke(row.command, {{"a", 1}}, row.page);
    const auto answers = desktop.recording().answers_to(call);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].answer, row.expected);
  }
  // The access check ran once per call, including calls later refused or not found.
  EXPECT_EQ(checked.size(), rows.size());
  // Calls from the fake desktop come from the window "main".
  EXPECT_EQ(checked[0], "native_audio_supported main mirelon://localhost/index.html");
}

}  // namespace
}  // namespace mirelon::shell
