#pragma once
// The control channel of the MIDI thread: an unbounded first-in, first-out
// queue from the commands (any number of senders, serialised by MidiState's
// lock) to the one MIDI thread. The receiver waits through a Clock, so a
// test's clock decides when its time limit has passed.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "core/base/clock.h"
#include "core/base/wake_flag.h"
#include "shell/api/channel.h"

namespace mirelon::midi {

// A listener to forward to, or none: stop forwarding.
using MidiControl = std::optional<shell::IpcChannel>;

class MidiControlChannel;

// Held by MidiState. Dropping it closes the channel: the thread ends.
class MidiControlSender {
 public:
  explicit MidiControlSender(std::shared_ptr<MidiControlChannel> channel) : channel_(std::move(channel)) {}
  MidiControlSender(MidiControlSender&&) = default;
  MidiControlSender& operator=(MidiControlSender&&) = default;
  ~MidiControlSender();

  // Any thread; never blocks for long. False when the receiver has gone
  // (the MIDI thread has ended); the message is then dropped.
  bool send(MidiControl control);

 private:
  std::shared_ptr<MidiControlChannel> channel_;
};

// Held by the MIDI thread. Dropping it refuses every later send.
class MidiControlReceiver {
 public:
  struct Received {
    enum class Outcome { kMessage, kClosed, kTimedOut };
    Outcome outcome;
    MidiControl control;
  };

  explicit MidiControlReceiver(std::shared_ptr<MidiControlChannel> channel) : channel_(std::move(channel)) {}
  MidiControlReceiver(MidiControlReceiver&&) = default;
  MidiControlReceiver& operator=(MidiControlReceiver&&) = default;
  ~MidiControlReceiver();

  // The MIDI thread; blocks until a message arrives (the oldest first), the
  // sender is dropped with nothing left to read, or `clock` reaches
  // `deadline` (time_point::max(): no limit).
  Received receive(core::Clock& clock, core::Clock::time_point deadline);

 private:
  std::shared_ptr<MidiControlChannel> channel_;
};

struct MidiControlEnds {
  MidiControlSender sender;
  MidiControlReceiver receiver;
};

// Any thread; never blocks.
MidiControlEnds make_midi_control_channel();

}  // namespace mirelon::midi
