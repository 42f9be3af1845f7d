#pragma once
// The chunks of one upload on their way from the commands to its thread: an
// unbounded first-in, first-out queue with one sending end (the registry's
// entry) and one receiving end (the upload thread's body reader).
//
// Dropping the sender ends the channel: the receiver still takes every
// chunk already queued, then sees the end. Dropping the receiver makes
// every later send fail. The receiver never blocks on the channel: the
// upload thread waits in its transfer loop, and the channel wakes it (its
// waker) on every send and when the sender goes.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace mirelon::account {

using Chunk = std::vector<std::uint8_t>;

namespace detail {
struct ChunkChannelState;
}

class ChunkSender {
 public:
  ChunkSender(ChunkSender&&) noexcept = default;
  ChunkSender& operator=(ChunkSender&&) noexcept;
  // Ends the channel and wakes the receiver.
  ~ChunkSender();

  // Any thread; never blocks (the queue has no bound). False, with the chunk
  // dropped, when the receiver has gone.
  bool send(Chunk chunk);

 private:
  friend std::pair<ChunkSender, class ChunkReceiver> make_chunk_channel();
  explicit ChunkSender(std::shared_ptr<detail::ChunkChannelState> state) noexcept : state_(std::move(state)) {}
  void close() noexcept;

  std::shared_ptr<detail::ChunkChannelState> state_;
};

class ChunkReceiver {
 public:
  enum class Take {
    Took,        // a chunk was moved out
    NothingYet,  // none queued and the sender is still there
    Ended,       // none queued and the sender has gone: the end of the body
  };

  ChunkReceiver(ChunkReceiver&&) noexcept = default;
  ChunkReceiver& operator=(ChunkReceiver&&) noexcept;
  // Later sends fail; the chunks still queued are dropped.
  ~ChunkReceiver();

  // The receiving thread; never blocks for long.
  Take try_take(Chunk& into);
  // The receiving thread; never blocks for long. Whether try_take would
  // answer Took or Ended.
  bool ready() const;
  // The receiving thread; never blocks for long. `waker` runs, under the
  // channel's lock, on every send and when the sender goes, until it is
  // replaced; once set_waker({}) has returned it never runs again.
  void set_waker(std::function<void()> waker);

 private:
  friend std::pair<ChunkSender, ChunkReceiver> make_chunk_channel();
  explicit ChunkReceiver(std::shared_ptr<detail::ChunkChannelState> state) noexcept : state_(std::move(state)) {}
  void close() noexcept;

  std::shared_ptr<detail::ChunkChannelState> state_;
};

// Any thread. A new, open, empty channel.
std::pair<ChunkSender, ChunkReceiver> make_chunk_channel();

}  // namespace mirelon::account
