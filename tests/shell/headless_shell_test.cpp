/*
 * Runs calls through the headless shell, which hands each one to a handler and records every
 * answer, channel message and event for the test to read. toy_handler stands in for the command
 * layer: one command answers at once, one reads a raw body, one answers later from the runtime,
 * and one sends channel messages from its own thread. The recording's wait methods block until
 * asynchronous records arrive, and answers_to, messages and events read them. A follower drains
 * records with take until close, which leaves the log empty while the answer count goes on rising.
 */
#include "shell/headless/headless_shell.h"

#include <gtest/gtest.h>

#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "shell/api/channel.h"

namespace mirelon::shell::headless {
namespace {

// A stand-in for the command layer: a few commands of each shape.
bool toy_handler(InvokeRequest& request) {
  // Answers before returning, so the answer is already recorded when invoke returns.
  if (request.command == "sync_echo") {
    request.reply.answer_json(*request.body.json_value());
    return true;
  }
  if (request.command == "raw_size") {
    // raw_bytes is null for a JSON body, which this turns into an error answer, as the "JSON where
    // raw is expected" row checks.
    const Bytes* bytes = request.body.raw_bytes();
    if (bytes == nullptr) {
      request.reply.answer_error("expected raw byte body");
    } else {
      request.reply.answer_json(bytes->size());
    }
    return true;
  }
  if (request.command == "async_double") {
    // The runtime pointer is copied out before request is moved into the task below.
    std::shared_ptr<Runtime> runtime = request.runtime;
    // The handler returns true while the answer is still pending. The Reply travels with the
    // request into the task, then into the continuation, so the answer comes from a worker after
    // invoke has returned.
    runtime->spawn([request = std::move(request)]() mutable {
      const int n = request.body.json_value()->value("n", 0);
      request.runtime->spawn_blocking(
          [n] { return 2 * n; },
          [reply = std::move(request.reply)](JoinOutcome<int> outcome) mutable {
            if (outcome.ok()) {
              reply.answer_json(outcome.value());
            } else {
              reply.answer_error("double task failed: " + outcome.error().text);
            }
          });
    });
    return true;
  }
  if (request.command == "start_ticks") {
    const nlohmann::json& args = *request.body.json_value();
    // A missing onTick gives an empty text, which parse_channel refuses like any text not in the
    // `__CHANNEL__:ID` form.
    const std::string channel_text = args.value("onTick", "");
    core::Result<IpcChannel> channel = parse_channel(channel_text, request.view);
    if (!channel.ok()) {
      request.reply.answer_error(channel.error().text);
      return true;
    }
    // Another thread sends, as the meter thread does.
    std::thread([channel = channel.value()] {
      for (int i = 0; i < 3; ++i) (void)channel.send(i);
    }).detach();
    // The call is answered null at once; the messages arrive later and are awaited separately.
    request.reply.answer_json(nullptr);
    return true;
  }
  // false means the command is unknown; the shell then answers "Command <name> not found".
  return false;
}

class HeadlessShellTest : public testing::Test {
 protected:
  // Every fixture test goes through toy_handler.
  HeadlessShellTest() { shell.set_handler(toy_handler); }

  RecordedAnswer answer_of(CallId call) {
    // nullopt when no answer comes in time. An empty record then lets the test report the failure
    // instead of crashing.
    std::optional<RecordedAnswer> answer = shell.recording().wait_answer(call);
    EXPECT_TRUE(answer.has_value()) << "call " << call << " was never answered";
    return answer.value_or(RecordedAnswer{});
  }

  HeadlessShell shell;
};

TEST_F(HeadlessShellTest, SynchronousCallsAreAnsweredBeforeInvokeReturns) {
  const CallId first = shell.invoke("sync_echo", {{"a", 1}});
  const CallId second = shell.invoke("no_such_command");
  // Call ids count up by one per invoke, whether or not the command exists.
  EXPECT_EQ(second, first + 1);

  const std::vector<RecordedAnswer> answers = shell.recording().answers_to(first);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].command, "sync_echo");
  // answer holds the serialized text, value the parsed JSON.
  EXPECT_EQ(answers[0].answer, Answer::json_text(R"({"a":1})"));
  EXPECT_EQ(answers[0].value, (nlohmann::json{{"a", 1}}));

  const std::vector<RecordedAnswer> unknown = shell.recording().answers_to(second);
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(unknown[0].answer, Answer::error("Command no_such_command not found"));
  // An error answer carries a null value.
  EXPECT_TRUE(unknown[0].value.is_null());
}

TEST_F(HeadlessShellTest, BodiesArriveAsTheyWereSent) {
  struct Case {
    const char* label;
    CallId call;
    Answer expected;
  };
  // Every invoke here runs while the array is built. These commands answer synchronously, so all
  // answers exist before the loop. In the long-token row, column 100003 is the control byte: `[`
  // and `"` take columns 1–2, then come 100000 x's.
  const Case cases[] = {
      {"raw", shell.invoke_raw("raw_size", {1, 2, 3}), Answer::json_text("3")},
      {"empty raw", shell.invoke_raw("raw_size", {}), Answer::json_text("0")},
      {"JSON where raw is expected", shell.invoke("raw_size", nlohmann::json::array()),
       Answer::error("expected raw byte body")},
      {"JSON text", shell.invoke_text("sync_echo", R"([1,"two"])"), Answer::json_text(R"([1,"two"])")},
      {"text that is not JSON", shell.invoke_text("sync_echo", "{oops"),
       Answer::error("invalid JSON body: [json.exception.parse_error.101] parse error at line 1, "
                     "column 2: syntax error while parsing object key - invalid literal; last read: "
                     "'{o'; expected string literal")},
      // The token the parser stopped in is quoted as far as its 200th
      // character.
      {"text with a long bad token", shell.invoke_text("sync_echo", "[\"" + std::string(100000, 'x') + "\x01\"]"),
       Answer::error("invalid JSON body: [json.exception.parse_error.101] parse error at line 1, "
                     "column 100003: syntax error while parsing value - invalid string: control character "
                     "U+0001 (SOH) must be escaped to \\u0001; last read: '\"" +
                     std::string(199, 'x') + "\u2026")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<RecordedAnswer> answers = shell.recording().answers_to(c.call);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].answer, c.expected);
  }
}

TEST_F(HeadlessShellTest, AsynchronousCallsAreAnsweredFromTheRuntime) {
  std::vector<CallId> calls;
  // Five calls are in flight at once and may finish in any order, so each answer is awaited by its
  // own id.
  for (int n = 0; n < 5; ++n) calls.push_back(shell.invoke("async_double", {{"n", n}}));
  for (int n = 0; n < 5; ++n) {
    EXPECT_EQ(answer_of(calls[static_cast<std::size_t>(n)]).value, 2 * n);
  }
  // Exactly once each, even after everything has settled.
  ASSERT_TRUE(shell.recording().wait_until([](const std::vector<Record>& log) { return log.size() >= 5; }));
  for (CallId call : calls) EXPECT_EQ(shell.recording().answers_to(call).size(), 1u);
  // Without a follower the log keeps every answer it counts.
  EXPECT_EQ(shell.recording().answer_count(), 5u);
  EXPECT_EQ(shell.recording().records().size(), 5u);
}

TEST_F(HeadlessShellTest, ChannelMessagesAreRecordedUnderTheirChannel) {
  // channel_argument(12) gives the text parse_channel reads as channel 12, so the messages are
  // recorded under 12.
  const CallId call = shell.invoke("start_ticks", {{"onTick", channel_argument(12)}});
  EXPECT_EQ(answer_of(call).answer, Answer::json_text("null"));
  // The messages come from the detached thread after the answer, so the test waits until three of
  // them are on channel 12.
  ASSERT_TRUE(shell.recording().wait_messages(12, 3));
  EXPECT_EQ(shell.recording().messages(12), (std::vector<nlohmann::json>{0, 1, 2}));

  const CallId bad = shell.invoke("start_ticks", {{"onTick", "__CHANNEL__:x"}});
  EXPECT_EQ(answer_of(bad).answer,
            Answer::error("invalid channel value `__CHANNEL__:x`, expected a string in the "
                          "`__CHANNEL__:ID` format"));
}

TEST_F(HeadlessShellTest, AChannelOfAClosedViewFailsItsSends) {
  core::Result<IpcChannel> channel = parse_channel(channel_argument(1), shell.view());
  ASSERT_TRUE(channel.ok());
  // The channel was made from the open view. Once the view is closed, its send fails and nothing
  // is recorded.
  shell.close_view();
  EXPECT_EQ(shell.view(), nullptr);
  EXPECT_FALSE(channel->send(1).ok());
  EXPECT_TRUE(shell.recording().messages(1).empty());
}

TEST_F(HeadlessShellTest, EventsFromAnyThreadAreRecordedAsThePageSeesThem) {
  std::shared_ptr<AppHandle> app = shell.app();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread holds its own copy of the app handle, so emit is called from four threads that
    // are not the main one.
    threads.emplace_back([app, t] {
      EXPECT_TRUE(app->emit("native-audio:position",
                            {{"positionSec", t}, {"playing", true}, {"jumps", 0}})
                      .ok());
    });
  }
  // Waiting on the recording, before the join, shows that the events arrive without the emitting
  // threads having finished.
  ASSERT_TRUE(shell.recording().wait_events("native-audio:position", 4));
  for (std::thread& t : threads) t.join();

  // The NaN level is written as null in the text the page gets.
  ASSERT_TRUE(app->emit("native-audio:error",
                        {{"kind", "decode-failed"},
                         {"message", "m"},
                         {"level", std::numeric_limits<double>::quiet_NaN()}})
                  .ok());
  const std::vector<RecordedEvent> errors = shell.recording().events("native-audio:error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload, (nlohmann::json{{"kind", "decode-failed"}, {"message", "m"}, {"level", nullptr}}));
  // The page receives the keys in the order the payload was written, not sorted.
  EXPECT_EQ(errors[0].text, R"({"kind":"decode-failed","message":"m","level":null})");

  // "\xff" is not valid UTF-8, so emit fails and no event is recorded; the count stays at 1.
  core::Status refused = app->emit("native-audio:error", {{"message", "\xff"}});
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(shell.recording().events("native-audio:error").size(), 1u);
}

TEST_F(HeadlessShellTest, AFollowerTakesEveryRecordInOrderAndTheLogKeepsNoneOfThem) {
  std::vector<Record> followed;
  std::thread follower([&] {
    std::vector<Record> more;
    for (;;) {
      // take hands over the records gathered so far, replacing what more held. It blocks while the
      // log is empty and still open.
      shell.recording().take(more);
      if (more.empty()) return;  // closed and taken to the end
      followed.insert(followed.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
  });
  const CallId first = shell.invoke("sync_echo", 1);
  ASSERT_TRUE(shell.app()->emit("e", 2).ok());
  const CallId last = shell.invoke("async_double", {{"n", 3}});
  // The follower may have taken both answers already: they are counted as
  // they come, not read from the log.
  ASSERT_TRUE(shell.recording().wait_answer_count(2));
  // close wakes the follower. Once it has taken the rest, take gives an empty batch and the loop
  // ends.
  shell.recording().close();
  follower.join();

  // Three records in the order they happened: the echo answer, the event, then the async answer (2
  // × 3 = 6).
  ASSERT_EQ(followed.size(), 3u);
  EXPECT_EQ(std::get<RecordedAnswer>(followed[0]).call, first);
  EXPECT_EQ(std::get<RecordedAnswer>(followed[0]).value, 1);
  EXPECT_EQ(std::get<RecordedEvent>(followed[1]).payload, 2);
  EXPECT_EQ(std::get<RecordedAnswer>(followed[2]).call, last);
  EXPECT_EQ(std::get<RecordedAnswer>(followed[2]).value, 6);
  // The follower took everything, so answers_to finds nothing in the log, yet answer_count still
  // counts both answers.
  EXPECT_EQ(shell.recording().size(), 0u);
  EXPECT_TRUE(shell.recording().answers_to(last).empty());
  EXPECT_EQ(shell.recording().answer_count(), 2u);
  // Closed and empty: a follower that comes back does not wait, and what it
  // passes in is dropped.
  std::vector<Record> again(3, RecordedEvent{});
  shell.recording().take(again);
  EXPECT_TRUE(again.empty());
}

TEST(HeadlessShell, ReportsTheDataFolderItWasGiven) {
  // Built without a folder, data_folder fails with kNoDataFolderText.
  HeadlessShell without;
  core::Result<std::filesystem::path> none = without.app()->data_folder();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text, kNoDataFolderText);

  HeadlessShell with(std::filesystem::path("/tmp/mirelon-test"));
  core::Result<std::filesystem::path> folder = with.app()->data_folder();
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(*folder, "/tmp/mirelon-test");
}

TEST(HeadlessShell, TheCreatingThreadIsTheMainThread) {
  HeadlessShell shell;
  // Only the thread that built the shell counts as its main thread.
  EXPECT_TRUE(shell.on_main_thread());
  bool elsewhere = true;
  std::thread([&] { elsewhere = shell.on_main_thread(); }).join();
  EXPECT_FALSE(elsewhere);
}

TEST(HeadlessShell, RegisteredStatesReachTheHandler) {
  HeadlessShell shell;
  auto engine = std::make_shared<int>(7);
  // States are kept by type; get<int> finds this one, and the handler would answer -1 if it were
  // missing.
  ASSERT_TRUE(shell.states().manage(engine));
  shell.set_handler([](InvokeRequest& request) {
    std::shared_ptr<int> state = request.states->get<int>();
    request.reply.answer_json(state ? *state : -1);
    return true;
  });
  const CallId call = shell.invoke("anything");
  EXPECT_EQ(shell.recording().answers_to(call).at(0).value, 7);
}

}  // namespace
}  // namespace mirelon::shell::headless
