/*
 * Implements the tests' own server connection on top of PulseConnection: each method takes the
 * connection's lock, sends a libpulse request and hands it to finish, whose failure it returns,
 * while a small callback writes the server's answer into a local passed as userdata. playing_sinks
 * sends two requests under one lock, mapping sink indices to names and then each sink input to its
 * sink. load_null_sink builds names from the pid, a random per-process tag and a counter.
 * EnvironmentOverride sets a variable for its lifetime and then restores or removes it.
 */
#include "tests/engine/output/pulse_server.h"

#include <pulse/introspect.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <random>

namespace mirelon::test {

using engine::output::PulseConnection;

namespace {

// The userdata must point to a std::uint32_t here and to an int in on_success, matching what each
// callback writes.
void on_index(pa_context* /*context*/, std::uint32_t index, void* result) {
  *static_cast<std::uint32_t*>(result) = index;
}

void on_success(pa_context* /*context*/, int success, void* result) {
  *static_cast<int*>(result) = success;
}

// Gathers both lists for playing_sinks; the two callbacks fill it in turn.
struct PlayingQuery {
  std::map<std::uint32_t, std::string> sink_names;  // by sink index
  std::vector<std::uint32_t> input_sinks;           // the sink index of each input
};

void on_sink(pa_context* /*context*/, const pa_sink_info* info, int eol, void* query) {
  // List callbacks run once per entry and once more with eol set at the end; that last call
  // carries no entry and is skipped.
  if (eol != 0 || info == nullptr) return;
  // A sink without a name is stored as empty, so its index still maps.
  static_cast<PlayingQuery*>(query)->sink_names[info->index] = info->name != nullptr ? info->name : "";
}

void on_sink_input(pa_context* /*context*/, const pa_sink_input_info* info, int eol, void* query) {
  if (eol != 0 || info == nullptr) return;
  // Kept in the server's order, one entry per input, repeated sinks included.
  static_cast<PlayingQuery*>(query)->input_sinks.push_back(info->sink);
}

}  // namespace

std::unique_ptr<TestPulseServer> TestPulseServer::connect(std::string& why) {
  auto connection = PulseConnection::open("test-pulse", engine::output::kPulseTimeout);
  if (!connection) {
    why = connection.error().text;
    return nullptr;
  }
  // The constructor is private, hence new instead of std::make_unique.
  return std::unique_ptr<TestPulseServer>(new TestPulseServer(std::move(connection).value()));
}

core::Result<std::vector<engine::output::SinkSnapshot>> TestPulseServer::sinks() {
  PulseConnection::Lock lock(*connection_);
  return engine::output::list_sinks(*connection_);
}

std::string TestPulseServer::address() {
  PulseConnection::Lock lock(*connection_);
  // pa_context_get_server may give null, which becomes an empty string.
  const char* server = pa_context_get_server(connection_->context());
  return server != nullptr ? server : "";
}

core::Result<std::string> TestPulseServer::default_sink() {
  PulseConnection::Lock lock(*connection_);
  return engine::output::default_sink_name(*connection_);
}

core::Status TestPulseServer::set_default_sink(const std::string& sink_name) {
  PulseConnection::Lock lock(*connection_);
  int success = 0;
  // Success of finish means only that the request completed; whether the server did it is read
  // from the flag on_success wrote.
  if (auto done = connection_->finish(
          pa_context_set_default_sink(connection_->context(), sink_name.c_str(), &on_success, &success),
          "set the default sink");
      !done) {
    return done;
  }
  if (success == 0) return core::fail("set the default sink: refused");
  return {};
}

core::Result<std::vector<std::string>> TestPulseServer::playing_sinks() {
  PulseConnection::Lock lock(*connection_);
  PlayingQuery query;
  // Sinks are listed first, so every input's sink index can then be mapped to a name.
  if (auto done = connection_->finish(pa_context_get_sink_info_list(connection_->context(), &on_sink, &query),
                                      "list sinks");
      !done) {
    return core::fail(std::move(done).error());
  }
  if (auto done = connection_->finish(
          pa_context_get_sink_input_info_list(connection_->context(), &on_sink_input, &query), "list sink inputs");
      !done) {
    return core::fail(std::move(done).error());
  }
  std::vector<std::string> names;
  // An index missing from sink_names yields an empty name, since operator[] inserts a default
  // entry.
  for (const std::uint32_t sink : query.input_sinks) names.push_back(query.sink_names[sink]);
  return names;
}

core::Result<std::uint32_t> TestPulseServer::load_null_sink(std::string& sink_name,
                                                           std::string_view extra_arguments) {
  // Shared by every TestPulseServer in the process, so no two loads repeat the counter.
  static std::atomic<int> made{0};
  // A sink left by a test process that was killed keeps its name on a
  // long-running server; the pid alone comes round again, so a tag of this
  // process's own keeps a new name from being refused as taken.
  static const std::uint32_t tag = std::random_device{}();
  // E.g. pid 4242, tag 0x1a2b3c4d, third call: mirelon_test_4242_1a2b3c4d_3; the tag is always
  // printed as eight hex digits.
  sink_name = fmt::format("mirelon_test_{}_{:08x}_{}", ::getpid(), tag, ++made);
  const std::string arguments =
      fmt::format("sink_name={} sink_properties=device.description=Mirelon_test_sink {}", sink_name,
                  extra_arguments);
  PulseConnection::Lock lock(*connection_);
  // Stays PA_INVALID_INDEX unless the reply reaches on_index, so a refusal shows as that value.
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
  // Stays 0 unless a reply sets it, which then reads as refused.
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

EnvironmentOverride::EnvironmentOverride(std::string name, const std::string& value) : name_(std::move(name)) {
  // The old value is copied before setenv can replace it; an empty saved_ means the variable was
  // unset.
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  ::setenv(name_.c_str(), value.c_str(), 1);
}

EnvironmentOverride::~EnvironmentOverride() {
  if (saved_) {
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace mirelon::test
