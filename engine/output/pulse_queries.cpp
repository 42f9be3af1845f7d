/*
 * Wraps three libpulse introspection requests. Each function passes a query struct on its own
 * stack as userdata and hands the operation to PulseConnection::finish(). finish() waits under the
 * lock while the callback fills the struct on the mainloop thread, and the struct is read only
 * after finish() returns. Callbacks catch bad_alloc and set a flag rather than unwind through
 * libpulse's C code; the caller turns that flag into a failure.
 */
#include "engine/output/pulse_queries.h"

#include <pulse/error.h>
#include <pulse/introspect.h>

#include <new>

namespace mirelon::engine::output {
namespace {

// Filled on the mainloop thread while the asking thread waits in finish().
struct SinkQuery {
  std::vector<SinkSnapshot> sinks;
  int error = PA_OK;  // the server refused the request
  bool out_of_memory = false;
};

// Called once per sink, then once with eol > 0 to end the list. A negative eol records the
// context's error instead.
void on_sink_info(pa_context* context, const pa_sink_info* info, int eol, void* userdata) {
  auto* query = static_cast<SinkQuery*>(userdata);
  if (eol < 0) {
    query->error = pa_context_errno(context);
    return;
  }
  if (eol > 0 || info == nullptr) return;
  try {
    SinkSnapshot sink;
    // A missing name or description becomes an empty string.
    sink.name = info->name != nullptr ? info->name : "";
    sink.description = info->description != nullptr ? info->description : "";
    sink.spec = info->sample_spec;
    sink.map = info->channel_map;
    query->sinks.push_back(std::move(sink));
  } catch (const std::bad_alloc&) {
    query->out_of_memory = true;
  }
}

struct ServerQuery {
  std::string default_sink;
  bool out_of_memory = false;
};

void on_server_info(pa_context* /*context*/, const pa_server_info* info, void* userdata) {
  auto* query = static_cast<ServerQuery*>(userdata);
  // With no default sink, default_sink stays empty, which callers read as none.
  if (info == nullptr || info->default_sink_name == nullptr) return;
  try {
    query->default_sink = info->default_sink_name;
  } catch (const std::bad_alloc&) {
    query->out_of_memory = true;
  }
}

constexpr const char* kOutOfMemory = "out of memory while reading the sound server's sinks";

}  // namespace

core::Result<std::vector<SinkSnapshot>> list_sinks(const PulseConnection& connection) {
  SinkQuery query;
  if (auto done = connection.finish(
          pa_context_get_sink_info_list(connection.context(), &on_sink_info, &query),
          "list sinks");
      !done) {
    return core::fail(std::move(done).error());
  }
  // Checked first, so a list missing a sink that could not be stored is never returned.
  if (query.out_of_memory) return core::fail(kOutOfMemory);
  if (query.error != PA_OK) return core::fail("list sinks: " + pulse_error_text(query.error));
  return std::move(query.sinks);
}

core::Result<std::optional<SinkSnapshot>> find_sink(const PulseConnection& connection,
                                                    const std::string& name) {
  SinkQuery query;
  if (auto done = connection.finish(pa_context_get_sink_info_by_name(
                                        connection.context(), name.c_str(), &on_sink_info, &query),
                                    "find sink");
      !done) {
    return core::fail(std::move(done).error());
  }
  if (query.out_of_memory) return core::fail(kOutOfMemory);
  // An unknown name is not a failure; it yields an empty optional.
  if (query.error == PA_ERR_NOENTITY) return std::optional<SinkSnapshot>();
  if (query.error != PA_OK) return core::fail("find sink: " + pulse_error_text(query.error));
  // Empty when the callback saw only the end marker.
  if (query.sinks.empty()) return std::optional<SinkSnapshot>();
  return std::optional<SinkSnapshot>(std::move(query.sinks.front()));
}

core::Result<std::string> default_sink_name(const PulseConnection& connection) {
  ServerQuery query;
  if (auto done = connection.finish(
          pa_context_get_server_info(connection.context(), &on_server_info, &query),
          "server info");
      !done) {
    return core::fail(std::move(done).error());
  }
  if (query.out_of_memory) return core::fail(kOutOfMemory);
  return std::move(query.default_sink);
}

}  // namespace mirelon::engine::output
