#pragma once
// Steps the end-to-end tests share, each failing the test that calls it
// when the runner does not start or a request does not succeed.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/runner_process.h"

namespace mirelon::test {

// The runner started with `args` (and the environment changes of
// RunnerProcess::start), or null (and a failed test) when it cannot start.
inline std::unique_ptr<RunnerProcess> start_runner(const std::vector<std::string>& args,
                                                   const std::vector<std::string>& environment = {}) {
  std::string why;
  auto runner = RunnerProcess::start(args, why, environment);
  EXPECT_NE(runner, nullptr) << why;
  return runner;
}

// The "ok" value of an answer; a missing answer or an error fails the test.
inline nlohmann::json ok_of(const std::optional<nlohmann::json>& answer) {
  EXPECT_TRUE(answer.has_value());
  if (!answer) return nullptr;
  EXPECT_TRUE(answer->contains("ok")) << answer->dump();
  return answer->value("ok", nlohmann::json());
}

}  // namespace mirelon::test
