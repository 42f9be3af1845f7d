/*
 * Stands in for the MIDI input layer in tests. Tests add, remove and rename ports, script
 * failures, and queue messages that one callback thread hands to matching open connections. All
 * state sits under mutex_. changed_ wakes the callback thread when a message is queued or the
 * layer ends, and wakes wait_delivered after each hand-off. Each added port gets a new generation,
 * and a connection keeps the generation it opened on, so a port removed and added again under the
 * same id does not feed connections opened before.
 */
#include "midi/fake/fake_midi_layer.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace mirelon::midi {
namespace {

// A bound on wait_delivered, so that a broken test fails instead of hanging.
constexpr std::chrono::seconds kDeliveredWaitLimit{60};

}  // namespace

struct FakeMidiLayer::Connection {
  std::string id;
  std::uint64_t generation = 0;
  MidiMessageHandler handler;
  bool closed = false;
};

// Holds a reference, so the layer must outlive every handle; destroying a handle closes its
// connection.
class FakeMidiLayer::Handle final : public MidiConnection {
 public:
  Handle(FakeMidiLayer& layer, Connection* connection) : layer_(layer), connection_(connection) {}
  ~Handle() override { layer_.close(connection_); }

 private:
  FakeMidiLayer& layer_;
  Connection* connection_;
};

FakeMidiLayer::FakeMidiLayer() : thread_([this] { callback_thread(); }) {}

// ending_ is set under the lock so that the callback thread's wait sees it. A message being handed
// on finishes first, and queued messages are never delivered.
FakeMidiLayer::~FakeMidiLayer() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::vector<MidiPort> FakeMidiLayer::list_ports() {
  std::lock_guard lock(mutex_);
  ++listings_;
  // The failure is one-shot, and the listing still counts.
  if (throw_on_listing_) {
    throw_on_listing_ = false;
    throw std::runtime_error("the fake MIDI layer could not list its ports");
  }
  std::vector<MidiPort> listed;
  for (const Port& port : ports_) {
    // Removing "a" and adding "a" again marks "a" renewed in the next listing only, because the
    // list is cleared below.
    const bool renewed = std::find(left_since_listing_.begin(), left_since_listing_.end(), port.id) !=
                         left_since_listing_.end();
    listed.push_back({port.id, port.name_unreadable ? std::nullopt : std::optional(port.name), renewed});
  }
  left_since_listing_.clear();
  return listed;
}

core::Result<std::unique_ptr<MidiConnection>> FakeMidiLayer::open(const MidiPort& port, MidiIgnore ignore,
                                                                  std::string_view connection_name,
                                                                  MidiMessageHandler handler) {
  std::lock_guard lock(mutex_);
  // Every call is recorded, including failing ones; opened is set only on success.
  OpenCall& call = opens_.emplace_back(OpenCall{port.id, ignore, std::string(connection_name)});
  const Port* found = find_port(port.id);
  if (found == nullptr) return core::fail("the port has gone");
  if (found->open_error) return core::fail(*found->open_error);
  call.opened = true;
  // Each connection sits behind its own pointer, so the pointer a Handle keeps stays valid while
  // the vector grows.
  connections_.push_back(std::make_unique<Connection>(Connection{port.id, found->generation, std::move(handler)}));
  return std::unique_ptr<MidiConnection>(std::make_unique<Handle>(*this, connections_.back().get()));
}

void FakeMidiLayer::close(Connection* connection) {
  // Declared before the lock_guard, so it is destroyed after the guard releases the lock.
  std::unique_ptr<Connection> closed;
  std::lock_guard lock(mutex_);
  const auto found = std::find_if(connections_.begin(), connections_.end(),
                                  [&](const std::unique_ptr<Connection>& c) { return c.get() == connection; });
  if (found == connections_.end()) return;
  (*found)->closed = true;
  // Destroyed after the lock is let go, with the handler and what it holds.
  closed = std::move(*found);
  connections_.erase(found);
}

void FakeMidiLayer::add_port(std::string id, std::string name) {
  std::lock_guard lock(mutex_);
  // next_generation_ increases with each add, so no two added ports share a generation.
  ports_.push_back({std::move(id), std::move(name), next_generation_++, false, std::nullopt});
}

void FakeMidiLayer::remove_port(std::string_view id) {
  std::lock_guard lock(mutex_);
  const auto found = std::find_if(ports_.begin(), ports_.end(), [&](const Port& port) { return port.id == id; });
  if (found == ports_.end()) return;
  left_since_listing_.push_back(found->id);
  ports_.erase(found);
}

void FakeMidiLayer::rename_port(std::string_view id, std::string name) {
  std::lock_guard lock(mutex_);
  if (Port* port = find_port(id)) port->name = std::move(name);
}

void FakeMidiLayer::make_name_unreadable(std::string_view id) {
  std::lock_guard lock(mutex_);
  if (Port* port = find_port(id)) port->name_unreadable = true;
}

void FakeMidiLayer::fail_opens(std::string_view id, std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  if (Port* port = find_port(id)) port->open_error = std::move(error);
}

void FakeMidiLayer::throw_on_next_listing() {
  std::lock_guard lock(mutex_);
  throw_on_listing_ = true;
}

void FakeMidiLayer::deliver(std::string_view id, std::vector<std::uint8_t> message,
                            std::optional<std::chrono::steady_clock::time_point> at) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back({std::string(id), std::move(message), at});
  }
  changed_.notify_all();
}

bool FakeMidiLayer::wait_delivered() {
  std::unique_lock lock(mutex_);
  // Both conditions are needed: a message already popped is no longer in pending_ but is still
  // being handed on. The result is false if the limit passes first.
  return changed_.wait_for(lock, kDeliveredWaitLimit, [&] { return pending_.empty() && !delivering_; });
}

std::size_t FakeMidiLayer::open_connections() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

std::vector<std::string> FakeMidiLayer::open_ids() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& connection : connections_) ids.push_back(connection->id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<FakeMidiLayer::OpenCall> FakeMidiLayer::opens() const {
  std::lock_guard lock(mutex_);
  return opens_;
}

std::size_t FakeMidiLayer::listings() const {
  std::lock_guard lock(mutex_);
  return listings_;
}

std::size_t FakeMidiLayer::callbacks_after_close() const {
  std::lock_guard lock(mutex_);
  return callbacks_after_close_;
}

FakeMidiLayer::Port* FakeMidiLayer::find_port(std::string_view id) {
  const auto found = std::find_if(ports_.begin(), ports_.end(), [&](const Port& port) { return port.id == id; });
  return found == ports_.end() ? nullptr : &*found;
}

void FakeMidiLayer::callback_thread() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return ending_ || !pending_.empty(); });
    if (ending_) return;
    Pending next = std::move(pending_.front());
    pending_.pop_front();
    // Set before the lock may drop for the sleep, so wait_delivered cannot return while a popped
    // message waits for its time.
    delivering_ = true;
    if (next.at) {
      lock.unlock();
      std::this_thread::sleep_until(*next.at);
      lock.lock();
    }
    // Handlers run under the lock, so a close that returns has seen the
    // last of its handler.
    const Port* port = find_port(next.id);
    for (const auto& connection : connections_) {
      if (port == nullptr || connection->id != next.id || connection->generation != port->generation) continue;
      if (connection->closed) ++callbacks_after_close_;
      connection->handler(next.message);
    }
    delivering_ = false;
    changed_.notify_all();
  }
}

}  // namespace mirelon::midi
