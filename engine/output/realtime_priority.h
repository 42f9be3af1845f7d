#pragma once
// Real-time scheduling for the thread that renders a stream. On a busy
// machine (a browser, a video call, a build) an ordinary thread can wait
// longer for a CPU than the stream's 30 ms of buffer lasts, and the listener
// hears a gap; under SCHED_FIFO the refill runs as soon as the server asks.
// The render path never locks, allocates or waits, so it cannot hold the
// CPU from anything for longer than one render.
//
// Asked for the way Linux audio programs get it, in order: directly
// (pthread_setschedparam, where RLIMIT_RTPRIO or CAP_SYS_NICE allows it);
// from rtkit on the system bus; from the desktop portal on the session bus
// (sandboxed programs, whose pids rtkit cannot see). Refused everywhere, the
// thread stays as it was, with one diagnostic, and playback goes on.

#include <pthread.h>
#include <sys/types.h>

#include <chrono>
#include <memory>

#include "core/base/result.h"

namespace mirelon::engine::output {

// SCHED_FIFO priority of a render thread: above every ordinary thread, below
// the sound server's own (PulseAudio's run at 5, PipeWire's higher), whose
// deadline every client's refill depends on.
inline constexpr int kRenderThreadPriority = 4;
// How long asking rtkit or the portal may take, from connecting to its bus
// to its answer.
inline constexpr std::chrono::milliseconds kRealtimeAnswerLimit{1000};

// A thread as the scheduler knows it.
struct ThreadIdentity {
  pthread_t handle{};
  pid_t id = 0;  // the kernel's thread id (gettid)
};

enum class RealtimeRoute { Direct, Rtkit, Portal };

// The three ways of asking. system_realtime_requests() in the program;
// tests script their own.
class RealtimeRequests {
 public:
  virtual ~RealtimeRequests() = default;
  // Any thread; rtkit and the portal may each be waited for up to
  // kRealtimeAnswerLimit. Fail with the refusal in the system's words.
  virtual core::Status set_fifo(const ThreadIdentity& thread, int priority) = 0;
  virtual core::Status ask_rtkit(const ThreadIdentity& thread, int priority) = 0;
  virtual core::Status ask_portal(const ThreadIdentity& thread, int priority) = 0;
};

// Any thread. The system's ways: pthread_setschedparam, rtkit's
// MakeThreadRealtime and the portal's MakeThreadRealtimeWithPID, with
// RLIMIT_RTTIME lowered to what rtkit allows before either is asked. One for
// the whole process, never destroyed.
std::shared_ptr<RealtimeRequests> system_realtime_requests();

// Any thread of this process but `thread` while it renders (D-Bus requests
// block); waits as the requests do. Puts `thread` under SCHED_FIFO at
// kRenderThreadPriority by the first way that grants it and answers that
// way. Refused by all three: one diagnostic naming each refusal, and the
// refusals as the failure's text.
core::Result<RealtimeRoute> request_realtime(RealtimeRequests& requests,
                                             const ThreadIdentity& thread);

}  // namespace mirelon::engine::output
