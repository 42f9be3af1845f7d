#pragma once
// What the engine needs of the application shell beyond the commands: events
// to every page and the per-user data folder. The engine keeps one handle
// for its whole life and calls it from its own threads.

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/result.h"

namespace mirelon::shell {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Any thread; never blocks and never waits for the main thread. Sends the
  // event `name` with `payload` to the pages, its keys in the payload's own
  // order. Fails with the JSON writer's text; callers that only report may
  // ignore the failure.
  virtual core::Status emit(std::string_view name, const nlohmann::ordered_json& payload) = 0;

  // Any thread; never blocks. The per-user data folder of the application,
  // or the reason there is none (the engine then runs without a stem cache).
  virtual core::Result<std::filesystem::path> data_folder() const = 0;
};

}  // namespace mirelon::shell
