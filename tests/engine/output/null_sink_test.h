#pragma once
// A test with a null sink of its own on the sound server, so that tests
// running together never share a sink; skipped when no server answers. The
// sink is removed when the test ends.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tests/engine/output/pulse_server.h"

namespace mirelon::test {

class NullSinkTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = TestPulseServer::connect(why);
    if (!server_) GTEST_SKIP() << "no sound server reachable: " << why;
    auto module = server_->load_null_sink(sink_);
    ASSERT_TRUE(module.ok()) << module.error().text;
    module_ = *module;
  }
  void TearDown() override {
    if (module_) {
      EXPECT_TRUE(server_->unload_module(*module_).ok());
    }
  }

  std::unique_ptr<TestPulseServer> server_;
  std::string sink_;
  std::optional<std::uint32_t> module_;
};

}  // namespace mirelon::test
