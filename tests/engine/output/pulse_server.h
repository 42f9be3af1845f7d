#pragma once
// The tests' own connection to the sound server: to see whether one answers,
// to read its sinks as it reports them, and to add and remove sinks of their
// own so that no test disturbs another running at the same time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "engine/output/pulse_connection.h"
#include "engine/output/pulse_queries.h"

namespace mirelon::test {

class TestPulseServer {
 public:
  // Null, with the reason in `why`, when no server answers.
  static std::unique_ptr<TestPulseServer> connect(std::string& why);

  core::Result<std::vector<engine::output::SinkSnapshot>> sinks();
  // The address this connection reached, as PULSE_SERVER takes it: for
  // programs started where libpulse would not find the server by itself.
  std::string address();
  core::Result<std::string> default_sink();
  // Makes `sink_name` the server's default sink; answers once the server has
  // done it, and moved the streams that follow the default.
  core::Status set_default_sink(const std::string& sink_name);
  // The sink of every stream playing on the server (of every client), by
  // name, in the server's order.
  core::Result<std::vector<std::string>> playing_sinks();
  // Loads a null sink with a name unique to this process and call; answers
  // the module's index, and the sink's name in `sink_name`. `arguments` adds
  // module arguments ("format=float32le rate=48000").
  core::Result<std::uint32_t> load_null_sink(std::string& sink_name, std::string_view arguments = {});
  core::Status unload_module(std::uint32_t index);

 private:
  explicit TestPulseServer(std::unique_ptr<engine::output::PulseConnection> connection)
      : connection_(std::move(connection)) {}

  std::unique_ptr<engine::output::PulseConnection> connection_;
};

// Sets an environment variable while it lives, then puts back what was there.
class EnvironmentOverride {
 public:
  EnvironmentOverride(std::string name, const std::string& value);
  ~EnvironmentOverride();
  EnvironmentOverride(const EnvironmentOverride&) = delete;
  EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Points libpulse at another server address (PULSE_SERVER) while it lives.
class PulseServerOverride : public EnvironmentOverride {
 public:
  explicit PulseServerOverride(const std::string& address) : EnvironmentOverride("PULSE_SERVER", address) {}
};

}  // namespace mirelon::test
