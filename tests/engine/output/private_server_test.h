#pragma once
// Tests on a sound server of their own (private_pulse_server.h), for what
// changes how every client of a server is served (its default sink), which
// on the shared server would move other tests' streams. libpulse reaches the
// daemon while the test runs; `server` is the tests' connection to it.
// Skipped with the reason when no daemon can be started. A subclass's SetUp
// calls its base's first and returns when that skipped or failed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/engine/output/private_pulse_server.h"
#include "tests/engine/output/pulse_server.h"

namespace mirelon::test {

class PrivateServerTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    daemon = PrivatePulseServer::start(why);
    if (!daemon) GTEST_SKIP() << "no sound server of the test's own: " << why;
    reach.emplace(daemon->address());
    server = TestPulseServer::connect(why);
    ASSERT_NE(server, nullptr) << why;
  }

  // Loads a null sink, named in `name`, that renders ahead 50 ms instead of
  // 2 s while idle (no rewinds), so that a new stream's first request comes
  // at once. Its module's index goes to `modules`.
  void load_prompt_sink(std::string& name) {
    auto module = server->load_null_sink(name, "norewinds=1");
    ASSERT_TRUE(module.ok()) << module.error().text;
    modules.push_back(*module);
  }

  // The sink of every stream playing on the server, sorted; empty (with the
  // failure reported) when the server does not say.
  std::vector<std::string> playing_sinks() {
    auto sinks = server->playing_sinks();
    EXPECT_TRUE(sinks.ok()) << sinks.error().text;
    if (!sinks.ok()) return {};
    std::ranges::sort(*sinks);
    return std::move(sinks).value();
  }

  std::unique_ptr<PrivatePulseServer> daemon;
  std::optional<PulseServerOverride> reach;
  std::unique_ptr<TestPulseServer> server;
  std::vector<std::uint32_t> modules;
};

// Two such sinks, `first` the server's default.
class PrivateTwoSinksTest : public PrivateServerTest {
 protected:
  void SetUp() override {
    PrivateServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (std::string* name : {&first, &second}) {
      load_prompt_sink(*name);
      if (HasFatalFailure()) return;
    }
    ASSERT_TRUE(server->set_default_sink(first).ok());
  }

  std::string first;
  std::string second;
};

}  // namespace mirelon::test
