#include "midi/midi_control.h"

#include <utility>

namespace mirelon::midi {

// What both ends share. `ready` is raised exactly while there is something
// for the receiver: a message, or the news that the sender has gone. It is
// raised and lowered under `mutex`, so it never lags the queue.
class MidiControlChannel {
 public:
  std::mutex mutex;
  std::deque<MidiControl> queue;
  bool sender_gone = false;
  bool receiver_gone = false;
  core::WakeFlag ready;
};

MidiControlSender::~MidiControlSender() {
  if (channel_ == nullptr) return;  // moved from
  std::lock_guard lock(channel_->mutex);
  channel_->sender_gone = true;
  channel_->ready.raise();
}

bool MidiControlSender::send(MidiControl control) {
  std::lock_guard lock(channel_->mutex);
  if (channel_->receiver_gone) return false;
  channel_->queue.push_back(std::move(control));
  channel_->ready.raise();
  return true;
}

MidiControlReceiver::~MidiControlReceiver() {
  if (channel_ == nullptr) return;  // moved from
  std::deque<MidiControl> dropped;
  std::lock_guard lock(channel_->mutex);
  channel_->receiver_gone = true;
  dropped.swap(channel_->queue);
}

MidiControlReceiver::Received MidiControlReceiver::receive(core::Clock& clock, core::Clock::time_point deadline) {
  for (;;) {
    {
      std::lock_guard lock(channel_->mutex);
      if (!channel_->queue.empty()) {
        Received received{Received::Outcome::kMessage, std::move(channel_->queue.front())};
        channel_->queue.pop_front();
        if (channel_->queue.empty() && !channel_->sender_gone) channel_->ready.lower();
        return received;
      }
      if (channel_->sender_gone) return {Received::Outcome::kClosed, std::nullopt};
    }
    if (!clock.wait_until(channel_->ready, deadline)) return {Received::Outcome::kTimedOut, std::nullopt};
  }
}

MidiControlEnds make_midi_control_channel() {
  auto channel = std::make_shared<MidiControlChannel>();
  return {MidiControlSender(channel), MidiControlReceiver(channel)};
}

}  // namespace mirelon::midi
