/*
 * Tests the named-thread helpers. os_thread_name cuts a name to the 15 bytes the system keeps.
 * start_named_thread runs its body on a thread whose name reads back in that cut form, and
 * destroys the body, with everything it captured, once the body is done. An exception escaping the
 * body ends only that thread and is reported as a diagnostic.
 */
#include "engine/audio_engine/named_thread.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/diagnostics.h"
#include "tests/engine/support/step_clock.h"

namespace mirelon::engine {
namespace {

TEST(NamedThreadTest, TheSystemKeeps15BytesOfTheName) {
  // "native-audio-stream" is 19 bytes, and its first 15 are "native-audio-st"; the other three
  // names below are cut in the same way.
  EXPECT_EQ(os_thread_name("native-audio-stream"), "native-audio-st");
  EXPECT_EQ(os_thread_name("native-audio-housekeeping"), "native-audio-ho");
  EXPECT_EQ(os_thread_name("native-audio-meters"), "native-audio-me");
  EXPECT_EQ(os_thread_name("native-audio-reprepare"), "native-audio-re");
  // A name of 15 bytes or fewer comes back whole.
  EXPECT_EQ(os_thread_name("short"), "short");
}

TEST(NamedThreadTest, TheThreadRunsUnderItsNameAndReleasesItsBody) {
  // Set when the body, and with it what it holds, is destroyed.
  struct Released {
    std::promise<void> promise;
    ~Released() { promise.set_value(); }
  };
  // The lambda below takes the only reference to `released`, so Released's destructor runs, and
  // fulfils the promise, just when the thread lets go of its body.
  auto released = std::make_shared<Released>();
  auto body_gone = released->promise.get_future();
  std::promise<std::string> seen;
  ASSERT_TRUE(start_named_thread("native-audio-meters", [&seen, released = std::move(released)] {
    seen.set_value(test::current_thread_name());
  }));
  // The thread reads its own name from inside the body, so this is the cut name the system
  // actually holds.
  EXPECT_EQ(seen.get_future().get(), "native-audio-me");
  // If the body were never destroyed, this wait would never return and the test would hang.
  body_gone.wait();
}

TEST(NamedThreadTest, AnEscapingExceptionEndsTheThreadWithADiagnostic) {
  std::promise<std::string> line;
  core::DiagnosticCapture capture([&](std::string_view text) { line.set_value(std::string(text)); });
  // start_named_thread still reports a successful start even though the body throws; the failure
  // is seen only through the diagnostic.
  ASSERT_TRUE(start_named_thread("native-audio-test", [] { throw std::runtime_error("boom"); }));
  // The diagnostic names the full, uncut thread name and gives the exception's what() text.
  EXPECT_EQ(line.get_future().get(), "[native-audio] thread native-audio-test failed: boom");
}

}  // namespace
}  // namespace mirelon::engine
