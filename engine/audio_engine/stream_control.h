#pragma once
// The stream thread's mailbox: every other part of the engine reaches the
// output stream only through these messages, served one at a time in
// arrival order.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/base/result.h"
#include "engine/audio_engine/reply.h"
#include "engine/output/output.h"
#include "engine/state/stream_info.h"

namespace mirelon::engine {

// Which device a stream is wanted on.
struct DeviceChoice {
  // The user's stored choice (selected_device); the default device without one.
  struct Stored {};
  // The default output device.
  struct Default {};
  // A device id "host:device_id" or a device's name.
  struct Id {
    std::string text;
  };

  template <class C>
    requires std::is_constructible_v<std::variant<Stored, Default, Id>, C>
  DeviceChoice(C choice) : value(std::move(choice)) {}  // NOLINT: implicit by design

  std::variant<Stored, Default, Id> value;
};

// Who sends the error event for a stream that fails to open. Either the
// stream thread or the requester, never both: one failure is one report.
enum class OpenFailureReport {
  // The stream thread, before it answers. Requesters that say nothing of
  // their own (warmup, device selection, prefetch) rely on it.
  ByStreamThread,
  // The requester, from the answer: a load reports every failure of its
  // stream itself, also those that never reach the stream thread (the
  // thread gone, the wait timed out) and those it answers without an event
  // (no device to choose).
  ByRequester,
};

struct StreamControl {
  // Open or keep a stream on the chosen device; answered with the open
  // stream's description or an error text.
  struct Open {
    ReplySender<core::Result<StreamInfo>> reply;
    DeviceChoice choice;
    OpenFailureReport report = OpenFailureReport::ByStreamThread;
  };
  // The loss of stream `stream`, reported by the output layer.
  struct DeviceError {
    output::StreamId stream{};
    std::string text;
  };
  // Drop the stream, acknowledge and end the thread.
  struct Stop {
    ReplySender<std::monostate> reply;
  };

  template <class M>
    requires std::is_constructible_v<std::variant<Open, DeviceError, Stop>, M>
  StreamControl(M sent) : message(std::move(sent)) {}  // NOLINT: implicit by design

  std::variant<Open, DeviceError, Stop> message;
};

// An unbounded channel of StreamControl with many senders and the stream
// thread as its one receiver.
class StreamControlChannel {
 public:
  // Any thread; never blocks for long. False when the stream thread is gone
  // (the message is then dropped, and an Open's requester sees no answer).
  bool send(StreamControl message);
  // The stream thread; blocks until a message arrives.
  StreamControl receive();
  // The stream thread, as it ends: later sends fail and the messages still
  // queued are dropped unanswered.
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<StreamControl> queue_;
  bool closed_ = false;
};

}  // namespace mirelon::engine
