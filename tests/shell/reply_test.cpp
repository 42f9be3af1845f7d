/*
 * Checks Reply, the handle that answers one call exactly once. Each of answer_json, answer_bytes
 * and answer_error writes one Answer to the log made by logged_reply, and pending turns false
 * after the first. Destroying or assigning over a pending Reply answers it with
 * kUnansweredCallText. Moving hands the duty on and leaves the source not pending. Later answers
 * are dropped, with a diagnostic line for each.
 */
#include "shell/api/reply.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/base/diagnostics.h"
#include "tests/shell/answer_log.h"

namespace mirelon::shell {
namespace {

using test::AnswerLog;
using test::logged_reply;

TEST(Reply, AnswersEachFormOnce) {
  struct Case {
    const char* label;
    void (*give)(Reply&);
    Answer expected;
  };
  const Case cases[] = {
      {"null", [](Reply& r) { r.answer_json(nullptr); }, Answer::json_text("null")},
      {"record", [](Reply& r) { r.answer_json({{"durationSec", 1.5}, {"extras", {}}}); },
       Answer::json_text(R"({"durationSec":1.5,"extras":null})")},
      {"not finite",
       [](Reply& r) {
         // NaN and -infinity cannot be written in JSON, so each becomes null in the text.
         r.answer_json(nlohmann::json::array({std::numeric_limits<double>::quiet_NaN(),
                                              -std::numeric_limits<double>::infinity(), 0.5}));
       },
       Answer::json_text("[null,null,0.5]")},
      {"bytes", [](Reply& r) { r.answer_bytes({1, 2, 0}); }, Answer::raw({1, 2, 0})},
      {"empty bytes", [](Reply& r) { r.answer_bytes({}); }, Answer::raw({})},
      {"error", [](Reply& r) { r.answer_error("unknown upload"); }, Answer::error("unknown upload")},
      {"writer refuses", [](Reply& r) { r.answer_json({{"stemId", "\xc3"}}); },
       Answer::error("[json.exception.type_error.316] incomplete UTF-8 string; last byte: 0xC3")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto log = std::make_shared<AnswerLog>();
    {
      Reply reply = logged_reply(log);
      ASSERT_TRUE(reply.pending());
      c.give(reply);
      EXPECT_FALSE(reply.pending());
    }
    EXPECT_EQ(log->answers(), std::vector<Answer>{c.expected});
  }
}

TEST(Reply, DestroyedUnansweredAnswersOneInternalError) {
  auto log = std::make_shared<AnswerLog>();
  { Reply reply = logged_reply(log); }
  EXPECT_EQ(log->answers(), std::vector<Answer>{Answer::error(std::string(kUnansweredCallText))});
}

TEST(Reply, MovingCarriesTheDutyWithoutAnswering) {
  auto log = std::make_shared<AnswerLog>();
  Reply first = logged_reply(log);
  Reply second = std::move(first);
  EXPECT_FALSE(first.pending());  // NOLINT(bugprone-use-after-move): checking the moved-from state
  EXPECT_TRUE(log->answers().empty());
  second.answer_json(true);
  EXPECT_EQ(log->answers(), std::vector<Answer>{Answer::json_text("true")});
}

TEST(Reply, AssigningOverAPendingReplyAnswersIt) {
  auto overwritten = std::make_shared<AnswerLog>();
  auto kept = std::make_shared<AnswerLog>();
  Reply reply = logged_reply(overwritten);
  // The pending reply is answered before the new one takes its place. Only the new reply's log
  // gets the later answer.
  reply = logged_reply(kept);
  EXPECT_EQ(overwritten->answers(),
            std::vector<Answer>{Answer::error(std::string(kUnansweredCallText))});
  reply.answer_json(1);
  EXPECT_EQ(kept->answers(), std::vector<Answer>{Answer::json_text("1")});
}

TEST(Reply, ASecondAnswerIsDroppedAndReported) {
  auto log = std::make_shared<AnswerLog>();
  std::vector<std::string> lines;
  {
    // The capture receives diagnostic lines while it lives. The two dropped answers give two
    // identical lines.
    core::DiagnosticCapture capture([&](std::string_view line) { lines.emplace_back(line); });
    Reply reply = logged_reply(log);
    reply.answer_error("first");
    reply.answer_json(2);
    reply.answer_bytes({1});
  }
  EXPECT_EQ(log->answers(), std::vector<Answer>{Answer::error("first")});
  EXPECT_EQ(lines, std::vector<std::string>(
                       2, "[shell] a call was answered twice; the second answer was dropped"));
}

TEST(Reply, AnEmptyReplyAnswersNothingWhenDestroyed) {
  // A default Reply answers no call, so it is not pending and its destruction writes nothing.
  Reply reply;
  EXPECT_FALSE(reply.pending());
}

}  // namespace
}  // namespace mirelon::shell
