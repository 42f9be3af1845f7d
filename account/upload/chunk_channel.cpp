/*
 * Holds the state shared by the two ends of a chunk channel. Both ends own one ChunkChannelState
 * through a shared_ptr. The queue, both alive flags and the waker are read and changed only under
 * its mutex. Each end's close clears its own flag, and the other end sees that on its next call.
 */
#include "account/upload/chunk_channel.h"

#include <deque>
#include <mutex>

namespace mirelon::account {
namespace detail {

struct ChunkChannelState {
  std::mutex mutex;
  std::deque<Chunk> chunks;
  bool sender_alive = true;
  bool receiver_alive = true;
  std::function<void()> waker;
};

}  // namespace detail

std::pair<ChunkSender, ChunkReceiver> make_chunk_channel() {
  auto state = std::make_shared<detail::ChunkChannelState>();
  return {ChunkSender(state), ChunkReceiver(state)};
}

ChunkSender& ChunkSender::operator=(ChunkSender&& other) noexcept {
  if (this != &other) {
    // The channel this end held is ended before the other's state is taken over; otherwise that
    // channel's receiver would never see its end.
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

ChunkSender::~ChunkSender() { close(); }

void ChunkSender::close() noexcept {
  if (state_ == nullptr) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->sender_alive = false;
    // The waker runs under the lock, so once the receiver's close or set_waker({}) has cleared it,
    // it cannot still be running.
    if (state_->waker) state_->waker();
  }
  state_.reset();
}

bool ChunkSender::send(Chunk chunk) {
  std::lock_guard lock(state_->mutex);
  if (!state_->receiver_alive) return false;
  state_->chunks.push_back(std::move(chunk));
  if (state_->waker) state_->waker();
  return true;
}

ChunkReceiver& ChunkReceiver::operator=(ChunkReceiver&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

ChunkReceiver::~ChunkReceiver() { close(); }

void ChunkReceiver::close() noexcept {
  if (state_ == nullptr) return;
  std::deque<Chunk> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->waker = nullptr;
    dropped.swap(state_->chunks);
  }
  // The chunks are freed outside the lock: a push must not wait for that.
  state_.reset();
}

ChunkReceiver::Take ChunkReceiver::try_take(Chunk& into) {
  std::lock_guard lock(state_->mutex);
  if (!state_->chunks.empty()) {
    into = std::move(state_->chunks.front());
    state_->chunks.pop_front();
    return Take::Took;
  }
  // An empty queue means Ended only after the sender has gone; chunks queued before that are still
  // taken first.
  return state_->sender_alive ? Take::NothingYet : Take::Ended;
}

bool ChunkReceiver::ready() const {
  std::lock_guard lock(state_->mutex);
  return !state_->chunks.empty() || !state_->sender_alive;
}

void ChunkReceiver::set_waker(std::function<void()> waker) {
  std::function<void()> previous;
  {
    std::lock_guard lock(state_->mutex);
    // The old waker is moved out here and destroyed only after the lock is released.
    previous = std::exchange(state_->waker, std::move(waker));
  }
}

}  // namespace mirelon::account
