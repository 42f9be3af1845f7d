#pragma once
// One connection to the sound server: a threaded mainloop with its own thread
// and a context on it. Every libpulse call on the connection happens with the
// mainloop locked; every wait for the server is bounded, so a server that
// hangs can stall a caller for a few seconds but never forever.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/base/result.h"
#include "engine/output/pulse_handles.h"
#include "engine/output/realtime_priority.h"

namespace mirelon::engine::output {

// How long connecting to the server, or any one request to it, may take.
inline constexpr std::chrono::milliseconds kPulseTimeout{3000};

class PulseConnection {
 public:
  // Any thread; blocks until the server accepts the connection, refuses it,
  // or `timeout` passes. `thread_name` names the mainloop thread (at most 15
  // bytes); callbacks of everything on this connection run there.
  static core::Result<std::unique_ptr<PulseConnection>> open(const char* thread_name,
                                                             std::chrono::milliseconds timeout);
  // Any thread but the mainloop thread. Stops and joins the mainloop thread.
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // Holds the mainloop lock; callbacks on the mainloop thread run with it held.
  class Lock {
   public:
    explicit Lock(PulseConnection& connection) : mainloop_(connection.mainloop()) {
      pa_threaded_mainloop_lock(mainloop_);
    }
    ~Lock() { pa_threaded_mainloop_unlock(mainloop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* mainloop_;
  };

  pa_threaded_mainloop* mainloop() const { return mainloop_.get(); }
  pa_context* context() const { return context_.get(); }
  // Any thread. The mainloop thread, which runs every callback.
  const ThreadIdentity& mainloop_thread() const { return mainloop_thread_; }

  // Lock held: whether the server connection still works.
  bool ready() const;
  // Lock held: the text of the connection's latest error.
  std::string error_text() const;
  // Mainloop thread (a libpulse callback): wakes the waits below.
  void signal() const { pa_threaded_mainloop_signal(mainloop_.get(), 0); }

  enum class WaitOutcome { Done, ConnectionLost, TimedOut };
  // Lock held; releases it while waiting. Waits until `done()` holds (checked
  // after every callback that signals), the connection breaks or `timeout`
  // passes.
  WaitOutcome wait(const std::function<bool()>& done, std::chrono::milliseconds timeout) const;

  // Lock held. Waits for `operation` to complete (its callback ran), or
  // cancels it on a broken connection or timeout so its callback never runs.
  // Fails with a text when the request could not complete; `what` names the
  // request in that text.
  core::Status finish(pa_operation* operation, const char* what) const;

 private:
  PulseConnection() = default;

  PulseMainloopPtr mainloop_;
  PulseContextPtr context_;
  ThreadIdentity mainloop_thread_;
  bool mainloop_thread_known_ = false;  // set once on the mainloop thread, lock held
};

}  // namespace mirelon::engine::output
