// desktop_login: its arguments, its three checks in order, the request it
// hands to the sign-in, and the sign-in's answers, errors and failed joins.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "account/loopback_sign_in.h"
#include "commands/desktop/sign_in_commands.h"
#include "commands/dispatch/command_table.h"
#include "tests/commands/support/command_harness.h"
#include "tests/support/browser/fake_browser.h"
#include "tests/support/browser/sign_in_answers.h"

namespace mirelon::commands {
namespace {

using shell::Answer;
using test::CommandHarness;

// Builds the three required keys. Tests add `provider` and `mode` on top of these.
nlohmann::json login_args(std::string web_origin, std::string challenge, std::string state) {
  return {{"webOrigin", std::move(web_origin)}, {"challenge", std::move(challenge)}, {"state", std::move(state)}};
}

// `failure` holds the expected error text. When it is empty, the checks pass and the harness's
// sign-in answers.
struct CheckCase {
  nlohmann::json args;
  std::optional<std::string> failure;  // none: the sign-in runs
};

// The checks run in order: challenge, then state, then web origin. The challenge `xyz` with an
// `ftp` origin therefore reports the invalid request, not the missing web sign-in.
TEST(DesktopLogin, ChecksComeBeforeAnythingStarts) {
  CommandHarness h({.engine = false, .data_folder = false});
  const std::string invalid(kInvalidSignInRequestText);
  const std::string no_origin(kNoWebSignInText);
  // Hex digits in either case are accepted, and a single digit is enough. An origin with trailing
  // slashes passes. Empty text, blanks, signs, a `0x` prefix and non-ASCII letters are refused.
  const CheckCase cases[] = {
      {login_args("https://mirelon.app", "ABCdef0123456789", "ff"), std::nullopt},
      {login_args("http://localhost:5173//", "0", "A"), std::nullopt},
      {login_args("http://[::1]:3000", "a", "b"), std::nullopt},
      // The challenge, then the state: one or more hexadecimal digits.
      {login_args("https://mirelon.app", "", "ff"), invalid},
      {login_args("https://mirelon.app", "ab cd", "ff"), invalid},
      {login_args("https://mirelon.app", "+1", "ff"), invalid},
      {login_args("https://mirelon.app", "-1", "ff"), invalid},
      {login_args("https://mirelon.app", "g1", "ff"), invalid},
      {login_args("https://mirelon.app", "0x1f", "ff"), invalid},
      {login_args("https://mirelon.app", "ff", ""), invalid},
      {login_args("https://mirelon.app", "ff", "fG"), invalid},
      {login_args("https://mirelon.app", "ff", "ff "), invalid},
      {login_args("https://mirelon.app", "\xEF\xBC\xA1", "ff"), invalid},  // a full-width A
      // A bad challenge is found before a bad origin.
      {login_args("ftp://mirelon.app", "xyz", "ff"), invalid},
      // The web origin last.
      {login_args("ftp://mirelon.app", "ff", "ff"), no_origin},
      {login_args("HTTPS://mirelon.app", "ff", "ff"), no_origin},
      {login_args("https://mirelon.app/login", "ff", "ff"), no_origin},
      {login_args("https://", "ff", "ff"), no_origin},
      {login_args("https:///", "ff", "ff"), no_origin},
      {login_args("", "ff", "ff"), no_origin},
  };
  // Counts the cases that passed. After each call the fake's request count must equal it, so a
  // case that fails a check never reaches the sign-in.
  std::size_t runs = 0;
  for (const CheckCase& c : cases) {
    const Answer answer = h.call("desktop_login", c.args).answer;
    if (c.failure) {
      EXPECT_EQ(answer, Answer::error(*c.failure)) << c.args.dump();
    } else {
      // With no answer set, the harness's sign-in answers the code `c0de`.
      EXPECT_EQ(answer, Answer::json_text(R"("c0de")")) << c.args.dump();
      ++runs;
    }
    EXPECT_EQ(h.sign_in->requests().size(), runs) << c.args.dump();
  }
}

// Traced order: `webOrigin` is read first, then its type is checked. `provider` and `mode` are
// type-checked before the missing `challenge` is noticed, since those calls report them and not
// `challenge`. `state` is read after `challenge`.
TEST(DesktopLogin, ArgumentsAreReadInOrder) {
  CommandHarness h({.engine = false, .data_folder = false});
  EXPECT_EQ(h.call("desktop_login", {{"challenge", 5}}).answer,
            Answer::error("command desktop_login missing required key webOrigin"));
  EXPECT_EQ(h.call("desktop_login", {{"webOrigin", 1}, {"challenge", 2}}).answer,
            Answer::error("invalid args `webOrigin` for command `desktop_login`: invalid type: integer `1`, "
                          "expected a string"));
  EXPECT_EQ(h.call("desktop_login", {{"webOrigin", "https://a"}, {"provider", 3}}).answer,
            Answer::error("invalid args `provider` for command `desktop_login`: invalid type: integer `3`, "
                          "expected a string"));
  EXPECT_EQ(h.call("desktop_login", {{"webOrigin", "https://a"}, {"mode", false}}).answer,
            Answer::error("invalid args `mode` for command `desktop_login`: invalid type: boolean `false`, "
                          "expected a string"));
  EXPECT_EQ(h.call("desktop_login", {{"webOrigin", "https://a"}, {"challenge", "ab"}}).answer,
            Answer::error("command desktop_login missing required key state"));
  // A bytes payload fails at the first key read, `webOrigin`.
  EXPECT_EQ(h.call_raw("desktop_login", {1}).answer,
            Answer::error("command desktop_login expected a value for key webOrigin but the IPC call used a "
                          "bytes payload"));
  EXPECT_TRUE(h.sign_in->requests().empty());
}

// `extra` is merged over the base arguments. `provider` and `register_account` are what the
// request must then carry.
struct RequestCase {
  nlohmann::json extra;
  std::optional<std::string> provider;
  bool register_account;
};

TEST(DesktopLogin, BuildsTheSignInRequest) {
  CommandHarness h({.engine = false, .data_folder = false});
  // A null `provider` counts as absent, while an empty one is kept. Only the exact text `register`
  // sets `register_account`. Other case or blank variants, `signin` and null all leave it false.
  const RequestCase cases[] = {
      {nlohmann::json::object(), std::nullopt, false},
      {{{"provider", "google"}}, "google", false},
      {{{"provider", nullptr}}, std::nullopt, false},
      {{{"provider", ""}}, "", false},
      {{{"mode", "register"}}, std::nullopt, true},
      {{{"mode", "Register"}}, std::nullopt, false},
      {{{"mode", "register "}}, std::nullopt, false},
      {{{"mode", "signin"}}, std::nullopt, false},
      {{{"mode", nullptr}}, std::nullopt, false},
      {{{"provider", "apple"}, {"mode", "register"}}, "apple", true},
  };
  for (const RequestCase& c : cases) {
    nlohmann::json args = login_args("https://mirelon.app/", "00ff", "AB12");
    // Adds the keys of `extra`, replacing any that are already in the base arguments.
    args.update(c.extra);
    ASSERT_EQ(h.call("desktop_login", args).answer, Answer::json_text(R"("c0de")")) << args.dump();
    // The request carries the origin as given, trailing slash included, even though the check
    // itself accepts the slash.
    const account::SignInRequest expected{.web_origin = "https://mirelon.app/",
                                          .provider = c.provider,
                                          .register_account = c.register_account,
                                          .challenge = "00ff",
                                          .state = "AB12"};
    EXPECT_EQ(h.sign_in->requests().back(), expected) << args.dump();
  }
}

TEST(DesktopLogin, AnswersTheSignInsOutcome) {
  CommandHarness h({.engine = false, .data_folder = false});
  const nlohmann::json args = login_args("https://mirelon.app", "ab", "cd");
  // Each call sets how the fake's next sign-in ends. A thrown exception becomes `auth task failed:
  // ` followed by its text. Every call reaches the sign-in, throwing ones included, so 4 requests
  // are recorded.
  h.sign_in->answer_code("9f86d081");
  EXPECT_EQ(h.call("desktop_login", args).answer, Answer::json_text(R"("9f86d081")"));
  h.sign_in->answer_error("Sign-in timed out");
  EXPECT_EQ(h.call("desktop_login", args).answer, Answer::error("Sign-in timed out"));
  h.sign_in->throw_runtime_error("listener crashed");
  EXPECT_EQ(h.call("desktop_login", args).answer, Answer::error("auth task failed: listener crashed"));
  h.sign_in->throw_bad_alloc();
  EXPECT_EQ(h.call("desktop_login", args).answer, Answer::error("auth task failed: std::bad_alloc"));
  EXPECT_EQ(h.sign_in->requests().size(), 4u);
}

// The program's sign-in behind the command: the loopback listener, with a
// fake browser that asks for its page icon, then comes back.
TEST(DesktopLogin, SignsInThroughTheBrowserAndTheLoopbackListener) {
  // Two browser visits: the page icon, then the callback carrying the code `BEEF01`, which becomes
  // the command's answer.
  test::FakeBrowser browser({{{test::browser_request("/favicon.ico")}},
                             {{test::browser_request("/cb?state={state}&code=BEEF01")}}});
  CommandHarness h({.engine = false,
                    .data_folder = false,
                    .sign_in = std::make_shared<account::LoopbackSignIn>(
                        account::LoopbackSignInOptions{.open_url = browser.opener()})});
  // Both trailing slashes are dropped before `/login` is appended. `desktop_auth` is the
  // percent-encoded loopback callback on the listener's port, read back from the browser.
  nlohmann::json args = login_args("https://mirelon.app//", "00ff", "AB12");
  args["provider"] = "google";
  args["mode"] = "register";
  EXPECT_EQ(h.call("desktop_login", args).answer, Answer::json_text(R"("BEEF01")"));
  EXPECT_EQ(browser.url(), "https://mirelon.app/login?desktop_auth=http%3A%2F%2F127.0.0.1%3A" +
                               std::to_string(browser.port()) +
                               "%2Fcb&desktop_challenge=00ff&desktop_state=AB12&provider=google&mode=register");
  // The icon request gets the no-content answer, and the callback gets the signed-in page.
  EXPECT_EQ(browser.answers(),
            (std::vector<std::string>{test::kExpectedNoContentAnswer, test::kExpectedSignedInAnswer}));
}

// The handler has no sign-in service. The checks still run first, so a bad challenge gets the
// invalid-request text, and only a call that passes them gets `kNoSignInText`.
TEST(DesktopLogin, WithoutASignInServiceAfterTheChecks) {
  shell::headless::HeadlessShell shell;
  shell.set_handler(make_invoke_handler({}));
  const auto check = shell.invoke("desktop_login", login_args("https://mirelon.app", "", "cd"));
  // Both calls start before either answer is awaited. Each answer is then found by its own call
  // id.
  const auto run = shell.invoke("desktop_login", login_args("https://mirelon.app", "ab", "cd"));
  const auto checked = shell.recording().wait_answer(check);
  const auto ran = shell.recording().wait_answer(run);
  ASSERT_TRUE(checked && ran);
  EXPECT_EQ(checked->answer, Answer::error(std::string(kInvalidSignInRequestText)));
  EXPECT_EQ(ran->answer, Answer::error(std::string(kNoSignInText)));
}

}  // namespace
}  // namespace mirelon::commands
