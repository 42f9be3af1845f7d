// The system clock's wait on a wake flag; the test clocks' waits are
// exercised by the threads that use them (the MIDI thread's tests).
#include "core/base/wake_flag.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/base/clock.h"

namespace mirelon::core {
namespace {

TEST(WakeFlag, TheSystemClockWaitsUntilRaisedOrTheDeadline) {
  Clock& clock = system_clock();
  WakeFlag flag;
  // A deadline already passed answers at once.
  EXPECT_FALSE(clock.wait_until(flag, clock.now() - std::chrono::seconds(1)));
  flag.raise();
  EXPECT_TRUE(flag.raised());
  // Raised: no wait at all, even without a limit.
  EXPECT_TRUE(clock.wait_until(flag, Clock::time_point::max()));
  EXPECT_TRUE(clock.wait_until(flag, clock.now() - std::chrono::seconds(1)));
  flag.lower();
  EXPECT_FALSE(flag.raised());
  EXPECT_FALSE(clock.wait_until(flag, clock.now() + std::chrono::milliseconds(1)));
}

TEST(WakeFlag, WaitRaisedOrAsksItsTimeAgainAfterANudge) {
  WakeFlag flag;
  int asked = 0;
  // A nudge from inside the question stands for a clock moving its time
  // while the waiter is between its question and its wait.
  EXPECT_FALSE(flag.wait_raised_or([&] {
    ++asked;
    if (asked < 3) flag.nudge();
    return asked == 3;
  }));
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(flag.wait_raised_or([&] {
    flag.raise();
    return false;
  }));
}

}  // namespace
}  // namespace mirelon::core
