/*
 * Checks that opening a pulse connection to a server address whose socket never answers fails once
 * the given bound has passed, with an error that names that bound.
 */
#include "engine/output/pulse_connection.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/engine/output/pulse_server.h"
#include "tests/engine/output/silent_socket.h"

namespace mirelon::engine::output {
namespace {

TEST(PulseConnection, GivesUpOnAServerThatNeverAnswersAtTheBound) {
  test::SilentSocket silent;
  ASSERT_FALSE(silent.path().empty()) << "could not make the silent socket";
  test::PulseServerOverride to_silent("unix:" + silent.path());
  const auto connection = PulseConnection::open("test-silent", std::chrono::milliseconds(100));
  ASSERT_FALSE(connection.ok());
  // The 100 ms bound appears in the message as 0.1 s, so the text gives the timeout in seconds.
  EXPECT_EQ(connection.error().text, "the sound server did not answer within 0.1 s");
}

}  // namespace
}  // namespace mirelon::engine::output
