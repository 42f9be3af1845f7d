#include "tests/engine/output/pulse_server.h"

#include <pulse/introspect.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>

namespace mirelon::test {

using engine::output::PulseConnection;

namespace {

void on_index(pa_context* /*context*/, std::uint32_t index, void* result) {
  *static_cast<std::uint32_t*>(result) = index;
}

void on_success(pa_context* /*context*/, int success, void* result) {
  *static_cast<int*>(result) = success;
}

}  // namespace

std::unique_ptr<TestPulseServer> TestPulseServer::connect(std::string& why) {
  auto connection = PulseConnection::open("test-pulse", engine::output::kPulseTimeout);
  if (!connection) {
    why = connection.error().text;
    return nullptr;
  }
  return std::unique_ptr<TestPulseServer>(new TestPulseServer(std::move(connection).value()));
}

core::Result<std::vector<engine::output::SinkSnapshot>> TestPulseServer::sinks() {
  PulseConnection::Lock lock(*connection_);
  return engine::output::list_sinks(*connection_);
}

std::string TestPulseServer::address() {
  PulseConnection::Lock lock(*connection_);
  const char* server = pa_context_get_server(connection_->context());
  return server != nullptr ? server : "";
}

core::Result<std::string> TestPulseServer::default_sink() {
  PulseConnection::Lock lock(*connection_);
  return engine::output::default_sink_name(*connection_);
}

core::Result<std::uint32_t> TestPulseServer::load_null_sink(std::string& sink_name,
                                                           std::string_view extra_arguments) {
  static std::atomic<int> made{0};
  sink_name = fmt::format("mirelon_test_{}_{}", ::getpid(), ++made);
  const std::string arguments =
      fmt::format("sink_name={} sink_properties=device.description=Mirelon_test_sink {}", sink_name,
                  extra_arguments);
  PulseConnection::Lock lock(*connection_);
  std::uint32_t index = PA_INVALID_INDEX;
  if (auto done = connection_->finish(
          pa_context_load_module(connection_->context(), "module-null-sink", arguments.c_str(),
                                 &on_index, &index),
          "load module-null-sink");
      !done) {
    return core::fail(std::move(done).error());
  }
  if (index == PA_INVALID_INDEX) return core::fail("load module-null-sink: refused");
  return index;
}

core::Status TestPulseServer::unload_module(std::uint32_t index) {
  PulseConnection::Lock lock(*connection_);
  int success = 0;
  if (auto done = connection_->finish(
          pa_context_unload_module(connection_->context(), index, &on_success, &success),
          "unload module");
      !done) {
    return done;
  }
  if (success == 0) return core::fail("unload module: refused");
  return {};
}

PulseServerOverride::PulseServerOverride(const std::string& address) {
  if (const char* old = std::getenv("PULSE_SERVER")) saved_ = old;
  ::setenv("PULSE_SERVER", address.c_str(), 1);
}

PulseServerOverride::~PulseServerOverride() {
  if (saved_) {
    ::setenv("PULSE_SERVER", saved_->c_str(), 1);
  } else {
    ::unsetenv("PULSE_SERVER");
  }
}

}  // namespace mirelon::test
