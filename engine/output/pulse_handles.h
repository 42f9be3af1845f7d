#pragma once
// Owning handles for libpulse objects and the one place that turns its error
// codes into text. A context, stream or operation handle must be released
// with its mainloop locked (or before the mainloop thread starts).

#include <pulse/context.h>
#include <pulse/operation.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <memory>
#include <string>

namespace mirelon::engine::output {

struct PulseDeleter {
  // Stops the mainloop thread first; never call it from that thread.
  void operator()(pa_threaded_mainloop* mainloop) const { pa_threaded_mainloop_free(mainloop); }
  void operator()(pa_context* context) const {
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
  void operator()(pa_stream* stream) const {
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_started_callback(stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
    pa_stream_unref(stream);
  }
  void operator()(pa_operation* operation) const { pa_operation_unref(operation); }
};

using PulseMainloopPtr = std::unique_ptr<pa_threaded_mainloop, PulseDeleter>;
using PulseContextPtr = std::unique_ptr<pa_context, PulseDeleter>;
using PulseStreamPtr = std::unique_ptr<pa_stream, PulseDeleter>;
using PulseOperationPtr = std::unique_ptr<pa_operation, PulseDeleter>;

// Any thread; never blocks. The text of a libpulse error code
// (pa_context_errno), in libpulse's words.
std::string pulse_error_text(int error);

}  // namespace mirelon::engine::output
