/*
 * Tests the one-shot reply channel made by make_reply_channel, waiting on a StepClock that moves
 * only when the test advances it. An answer ends wait_until with its value. A sender destroyed
 * without answering ends the wait at once with nullopt. With neither, the wait ends with nullopt
 * only when the clock reaches the deadline.
 */
#include "engine/audio_engine/reply.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/engine/support/step_clock.h"

namespace mirelon::engine {
namespace {

using namespace std::chrono_literals;

TEST(ReplyTest, AnAnswerArrivesWithoutTimeMoving) {
  test::StepClock clock;
  auto [sender, receiver] = make_reply_channel<std::string>();
  std::thread answering([sender = std::move(sender)]() mutable { sender.answer("open"); });
  // The clock never moves in this test, so the wait can only end because the answer arrived.
  EXPECT_EQ(receiver.wait_until(clock, clock.now() + 10s), "open");
  answering.join();
}

TEST(ReplyTest, ARequestDroppedUnansweredEndsTheWaitAtOnce) {
  test::StepClock clock;
  auto [sender, receiver] = make_reply_channel<std::string>();
  // Moving the sender into a local destroys it at the end of the lambda without an answer being
  // sent.
  std::thread dropping([sender = std::move(sender)]() mutable { auto gone = std::move(sender); });
  EXPECT_EQ(receiver.wait_until(clock, clock.now() + 10s), std::nullopt);
  dropping.join();
}

TEST(ReplyTest, TheWaitEndsWhenTheClockPassesTheDeadline) {
  test::StepClock clock;
  auto [sender, receiver] = make_reply_channel<std::string>();
  const auto deadline = clock.now() + 10s;
  // The value starts non-empty, so the check below can show that wait_until really wrote nullopt.
  std::optional<std::string> answered = "not yet";
  std::thread waiting([&, receiver = std::move(receiver)]() mutable {
    answered = receiver.wait_until(clock, deadline);
  });
  // Advancing exactly 10 s brings the clock to the deadline, which is enough to end the wait.
  clock.advance(10s);
  waiting.join();
  EXPECT_EQ(answered, std::nullopt);
  sender.answer("too late");  // nobody listens: no harm
}

}  // namespace
}  // namespace mirelon::engine
