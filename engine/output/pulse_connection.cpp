/*
 * Opens and owns one libpulse connection. open() creates a threaded mainloop and a context,
 * connects without autospawn and starts the mainloop thread. It then waits, lock held, until the
 * context is ready and a one-shot callback on that thread has recorded the thread's identity.
 * wait() arms a context timer, and each callback that signals the mainloop, the timer included,
 * wakes the caller to re-check its predicate. finish() uses wait() for single requests and cancels
 * any that do not complete, so their callbacks never run.
 */
#include "engine/output/pulse_connection.h"

#include <pthread.h>
#include <pulse/error.h>
#include <pulse/mainloop-api.h>
#include <pulse/rtclock.h>
#include <unistd.h>

#include <fmt/format.h>

namespace mirelon::engine::output {
namespace {

// Lives on the waiting thread's stack for the duration of one wait.
struct WaitTimer {
  // Set and read only with the mainloop lock held: on_wait_timer writes it on the mainloop thread,
  // and wait() reads it after each wake.
  pa_threaded_mainloop* mainloop;
  bool fired = false;
};

// Runs on the mainloop thread once the deadline passes. The signal wakes
// pa_threaded_mainloop_wait() in wait(), which then sees `fired` and returns TimedOut.
void on_wait_timer(pa_mainloop_api* /*api*/, pa_time_event* /*event*/,
                   const struct timeval* /*tv*/, void* userdata) {
  auto* timer = static_cast<WaitTimer*>(userdata);
  timer->fired = true;
  pa_threaded_mainloop_signal(timer->mainloop, 0);
}

// Both take the mainloop as their userdata.
void on_context_state(pa_context* /*context*/, void* mainloop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(mainloop), 0);
}

void on_operation_state(pa_operation* /*operation*/, void* mainloop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(mainloop), 0);
}

// {:g} drops needless digits: 3000 ms gives "3 s", 1500 ms gives "1.5 s".
std::string seconds_text(std::chrono::milliseconds timeout) {
  return fmt::format("{:g} s", static_cast<double>(timeout.count()) / 1000.0);
}

}  // namespace

// Falls back to "error N" when libpulse has no text for the code.
std::string pulse_error_text(int error) {
  const char* text = pa_strerror(error);
  return text != nullptr ? std::string(text) : fmt::format("error {}", error);
}

core::Result<std::unique_ptr<PulseConnection>> PulseConnection::open(
    const char* thread_name, std::chrono::milliseconds timeout) {
  // The constructor is private, hence new. On each early return the destructor copes with a
  // mainloop_ or context_ that was never set.
  std::unique_ptr<PulseConnection> connection(new PulseConnection());
  connection->mainloop_.reset(pa_threaded_mainloop_new());
  if (!connection->mainloop_) return core::fail("could not create the sound server mainloop");
  pa_threaded_mainloop* mainloop = connection->mainloop_.get();
  pa_threaded_mainloop_set_name(mainloop, thread_name);

  connection->context_.reset(pa_context_new(pa_threaded_mainloop_get_api(mainloop), "Mirelon"));
  if (!connection->context_) return core::fail("could not create the sound server context");
  pa_context* context = connection->context_.get();
  pa_context_set_state_callback(context, &on_context_state, mainloop);
  // No autospawn: a missing server means the null output, not a daemon
  // started behind the user's back.
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return core::fail("could not connect to the sound server: " +
                      pulse_error_text(pa_context_errno(context)));
  }
  // Until the thread starts nothing else touches the context, so the calls above need no lock.
  if (pa_threaded_mainloop_start(mainloop) < 0) {
    return core::fail("could not start the sound server mainloop thread");
  }

  // Taken before the one-shot callback is queued; that callback runs with the lock held, so it can
  // only write the thread fields once wait() releases the lock.
  Lock lock(*connection);
  // The mainloop thread tells who it is, on its own first turn.
  pa_mainloop_api_once(
      pa_threaded_mainloop_get_api(mainloop),
      [](pa_mainloop_api* /*api*/, void* self) {
        auto* connection = static_cast<PulseConnection*>(self);
        connection->mainloop_thread_ = ThreadIdentity{pthread_self(), ::gettid()};
        connection->mainloop_thread_known_ = true;
        connection->signal();
      },
      connection.get());
  // Requiring both conditions means a returned connection always has a valid mainloop_thread().
  // Context state changes wake this wait through on_context_state.
  const WaitOutcome outcome = connection->wait(
      [context, known = &connection->mainloop_thread_known_] {
        return *known && pa_context_get_state(context) == PA_CONTEXT_READY;
      },
      timeout);
  switch (outcome) {
    case WaitOutcome::Done:
      return connection;
    case WaitOutcome::ConnectionLost:
      return core::fail("could not connect to the sound server: " + connection->error_text());
    case WaitOutcome::TimedOut:
      break;
  }
  return core::fail("the sound server did not answer within " + seconds_text(timeout));
}

// If open() failed before the context existed, no lock is taken. The lock's scope ends before the
// mainloop is freed, because freeing stops and joins the thread.
PulseConnection::~PulseConnection() {
  if (mainloop_ && context_) {
    Lock lock(*this);
    context_.reset();
  }
  mainloop_.reset();
}

bool PulseConnection::ready() const {
  return pa_context_get_state(context_.get()) == PA_CONTEXT_READY;
}

std::string PulseConnection::error_text() const {
  return pulse_error_text(pa_context_errno(context_.get()));
}

PulseConnection::WaitOutcome PulseConnection::wait(const std::function<bool()>& done,
                                                   std::chrono::milliseconds timeout) const {
  pa_context* context = context_.get();
  // The deadline is absolute. A 3000 ms timeout arms the timer 3,000,000 µs after now.
  WaitTimer timer{mainloop_.get()};
  const auto timeout_usec = static_cast<pa_usec_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
  pa_time_event* event =
      pa_context_rttime_new(context, pa_rtclock_now() + timeout_usec, &on_wait_timer, &timer);
  WaitOutcome outcome = WaitOutcome::Done;
  // The predicate is checked first, so a condition already true returns Done even if the timer
  // could not be created or the connection has since broken.
  while (!done()) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
      outcome = WaitOutcome::ConnectionLost;
      break;
    }
    // Without a timer there is no bound to keep; give up rather than risk
    // waiting forever.
    if (timer.fired || event == nullptr) {
      outcome = WaitOutcome::TimedOut;
      break;
    }
    // Releases the lock while blocked and retakes it before returning.
    pa_threaded_mainloop_wait(mainloop_.get());
  }
  // Freed on every exit, so the timer callback can never reach the stack WaitTimer after wait()
  // returns.
  if (event != nullptr) {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop_.get());
    api->time_free(event);
  }
  return outcome;
}

core::Status PulseConnection::finish(pa_operation* raw_operation, const char* what) const {
  // A null operation means the request was never sent; the context's errno says why.
  if (raw_operation == nullptr) {
    return core::fail(fmt::format("{}: {}", what, error_text()));
  }
  PulseOperationPtr operation(raw_operation);
  // Whatever the request's own callback does, its completion wakes the wait.
  pa_operation_set_state_callback(operation.get(), &on_operation_state, mainloop_.get());
  const WaitOutcome outcome = wait(
      [op = operation.get()] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; },
      kPulseTimeout);
  // Done only means the operation left RUNNING; it may have ended CANCELLED, for example when the
  // context failed.
  if (outcome == WaitOutcome::Done &&
      pa_operation_get_state(operation.get()) == PA_OPERATION_DONE) {
    return {};
  }
  // Cleared before cancelling, so the cancel's own state change does not call back.
  pa_operation_set_state_callback(operation.get(), nullptr, nullptr);
  pa_operation_cancel(operation.get());
  if (outcome == WaitOutcome::TimedOut) {
    return core::fail(fmt::format("{}: the sound server did not answer within {}", what,
                                  seconds_text(kPulseTimeout)));
  }
  // Reached on ConnectionLost, or on Done with an operation that did not finish as DONE.
  return core::fail(fmt::format("{}: {}", what, error_text()));
}

}  // namespace mirelon::engine::output
