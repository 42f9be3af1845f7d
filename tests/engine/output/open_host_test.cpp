/*
 * Checks how open_output_host picks a host. Pointed at a socket that does not exist, it falls back
 * to the null host and emits exactly one diagnostic line. With a reachable server, it returns the
 * pulse host and emits none.
 */
#include "engine/output/open_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/diagnostics.h"
#include "tests/engine/output/pulse_server.h"

namespace mirelon::engine::output {
namespace {

TEST(OpenOutputHost, FallsBackToTheNullOutputWithOneDiagnostic) {
  // A socket under a folder that does not exist, so no server can answer there.
  test::PulseServerOverride nowhere("unix:/nonexistent/mirelon-test/native");
  std::vector<std::string> lines;
  core::DiagnosticCapture capture([&](std::string_view line) { lines.emplace_back(line); });
  auto host = open_output_host();
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->name(), "null");
  ASSERT_EQ(lines.size(), 1U);
  // rfind from position 0 returns 0 only when the line starts with this prefix.
  EXPECT_EQ(lines[0].rfind("[native-audio] no sound server (", 0), 0U) << lines[0];
  EXPECT_NE(lines[0].find("; playing to the silent null output"), std::string::npos) << lines[0];
}

TEST(OpenOutputHost, PicksTheSoundServerWhenOneAnswers) {
  std::string why;
  if (!test::TestPulseServer::connect(why)) GTEST_SKIP() << "no sound server reachable: " << why;
  std::vector<std::string> lines;
  core::DiagnosticCapture capture([&](std::string_view line) { lines.emplace_back(line); });
  auto host = open_output_host();
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->name(), "pulse");
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace mirelon::engine::output
