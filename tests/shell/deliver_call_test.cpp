/*
 * Checks that deliver_call gives each request exactly one answer whatever its handler does. A call
 * that is not taken, or has no handler, is answered with "not found". A call that is taken but
 * left unanswered, or whose handler throws, gets kUnansweredCallText. A request moved out of the
 * handler is answered only by its new owner. AnswerLog records the answers through each request's
 * reply.
 */
#include "shell/api/invoke_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/diagnostics.h"
#include "tests/shell/answer_log.h"

namespace mirelon::shell {
namespace {

using test::AnswerLog;
using test::logged_reply;

// The reply records every answer into `log`, so tests compare the full answer sequence.
InvokeRequest request_named(std::string command, const std::shared_ptr<AnswerLog>& log) {
  InvokeRequest request;
  request.command = std::move(command);
  request.reply = logged_reply(log);
  return request;
}

TEST(DeliverCall, EachOutcomeOfTheHandlerGivesExactlyOneAnswer) {
  std::optional<InvokeRequest> kept;  // where a "later" handler parks its call
  struct Case {
    const char* label;
    CommandHandler handler;
    std::vector<Answer> expected;
  };
  // The trailing space in "native_play " is kept in the error text, which is why it shows two
  // spaces before "not found".
  const Case cases[] = {
      {"not taken", [](InvokeRequest&) { return false; },
       {Answer::error("Command native_play  not found")}},
      {"no handler", nullptr, {Answer::error("Command native_play  not found")}},
      {"answered at once",
       [](InvokeRequest& r) {
         r.reply.answer_json(nullptr);
         return true;
       },
       {Answer::json_text("null")}},
      {"taken, left unanswered", [](InvokeRequest&) { return true; },
       {Answer::error(std::string(kUnansweredCallText))}},
      {"moved away, answered later",
       [&kept](InvokeRequest& r) {
         // The moved request keeps its reply pending in `kept`, which outlives the loop.
         // deliver_call adds no answer for it, so its expected list is empty.
         kept.emplace(std::move(r));
         return true;
       },
       {}},
      {"handler throws",
       [](InvokeRequest&) -> bool { throw std::runtime_error("bug"); },
       {Answer::error(std::string(kUnansweredCallText))}},
      {"not taken after answering",
       [](InvokeRequest& r) {
         // A handler that answers and then declines keeps its own answer; no "not found" is added.
         r.reply.answer_error("own");
         return false;
       },
       {Answer::error("own")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto log = std::make_shared<AnswerLog>();
    // Swallows the diagnostics, such as the one from the throwing case, so they do not clutter
    // test output.
    core::DiagnosticCapture quiet([](std::string_view) {});
    deliver_call(c.handler, request_named("native_play ", log));
    EXPECT_EQ(log->answers(), c.expected);
  }
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(kept->reply.pending());
}

TEST(DeliverCall, ARequestMovedAwayIsAnsweredByItsNewOwner) {
  auto log = std::make_shared<AnswerLog>();
  std::optional<InvokeRequest> kept;
  deliver_call(
      [&kept](InvokeRequest& r) {
        kept.emplace(std::move(r));
        return true;
      },
      request_named("native_load_song", log));
  EXPECT_TRUE(log->answers().empty());
  kept->reply.answer_bytes({9});
  // Destroying a reply that already answered adds nothing, so the log still holds a single raw
  // answer.
  kept.reset();
  EXPECT_EQ(log->answers(), std::vector<Answer>{Answer::raw({9})});
}

TEST(DeliverCall, AThrowingHandlerIsReported) {
  auto log = std::make_shared<AnswerLog>();
  std::vector<std::string> lines;
  {
    core::DiagnosticCapture capture([&](std::string_view line) { lines.emplace_back(line); });
    deliver_call([](InvokeRequest&) -> bool { throw std::runtime_error("bug"); },
                 request_named("native_stop", log));
  }
  EXPECT_EQ(lines, std::vector<std::string>{
                       "[shell] an exception escaped the command handler: bug"});
}

TEST(DeliverCall, TheHandlerSeesTheWholeRequest) {
  auto log = std::make_shared<AnswerLog>();
  auto states = std::make_shared<StateRegistry>();
  auto runtime = std::make_shared<Runtime>();
  InvokeRequest request = request_named("native_push_stem_bytes", log);
  request.body = Body::raw({});
  // Header lookup ignores case: the value added under "X-Stable-Key" is found with "x-stable-key".
  request.headers.add("X-Stable-Key", "k");
  request.states = states;
  request.runtime = runtime;
  bool seen = false;
  deliver_call(
      [&](InvokeRequest& r) {
        seen = r.command == "native_push_stem_bytes" && r.body.is_raw() &&
               r.headers.find("x-stable-key") == "k" && r.states == states && r.runtime == runtime &&
               r.reply.pending();
        r.reply.answer_json(nullptr);
        return true;
      },
      std::move(request));
  EXPECT_TRUE(seen);
  EXPECT_EQ(log->answers(), std::vector<Answer>{Answer::json_text("null")});
}

}  // namespace
}  // namespace mirelon::shell
