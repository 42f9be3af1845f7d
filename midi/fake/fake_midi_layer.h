#pragma once
// A scripted MIDI input layer for tests and the benchmark. Ports are added,
// removed and renamed by hand; a port's name can be made unreadable and its
// opens made to fail; the listing can be made to throw. Messages go to the
// open connections of their port on the fake's own callback thread, each
// at once or at a set time of the system's steady clock.
//
// Like a real device, a port that is removed takes its connections down
// with it: a port added again under the same identifier is a new port that
// the old connections do not hear, and the next listing marks it renewed.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "midi/midi_layer.h"

namespace mirelon::midi {

class FakeMidiLayer final : public MidiInputLayer {
 public:
  // One open() as the layer saw it.
  struct OpenCall {
    std::string id;
    MidiIgnore ignore;
    std::string connection_name;
    bool opened = false;
  };

  FakeMidiLayer();
  // Ends the callback thread; messages not yet delivered are dropped.
  ~FakeMidiLayer() override;
  FakeMidiLayer(const FakeMidiLayer&) = delete;
  FakeMidiLayer& operator=(const FakeMidiLayer&) = delete;

  // MidiInputLayer, on the MIDI thread.
  std::vector<MidiPort> list_ports() override;
  core::Result<std::unique_ptr<MidiConnection>> open(const MidiPort& port, MidiIgnore ignore,
                                                     std::string_view connection_name,
                                                     MidiMessageHandler handler) override;

  // The script. Any thread; never blocks for long. Ports list in the order
  // they were added.
  void add_port(std::string id, std::string name);
  void remove_port(std::string_view id);
  void rename_port(std::string_view id, std::string name);
  // Its name cannot be read: the listing shows it without one.
  void make_name_unreadable(std::string_view id);
  // Every open of the port fails with `error` until the error is cleared.
  void fail_opens(std::string_view id, std::optional<std::string> error);
  // The next listing throws std::runtime_error.
  void throw_on_next_listing();

  // Any thread; never blocks. Queues `message` for every connection open on
  // port `id` when it is delivered, on the callback thread, after the
  // messages queued before it; `at` (steady clock) holds it until then.
  void deliver(std::string_view id, std::vector<std::uint8_t> message,
               std::optional<std::chrono::steady_clock::time_point> at = std::nullopt);
  // Test thread; blocks until everything queued so far has been delivered
  // (false after the tests' wait limit).
  bool wait_delivered();

  // What happened. Any thread.
  std::size_t open_connections() const;
  std::vector<std::string> open_ids() const;
  std::vector<OpenCall> opens() const;
  std::size_t listings() const;
  // Handler calls that came after their connection was closed: always 0
  // while the fake keeps its promise.
  std::size_t callbacks_after_close() const;

 private:
  struct Port {
    std::string id;
    std::string name;
    std::uint64_t generation = 0;
    bool name_unreadable = false;
    std::optional<std::string> open_error;
  };
  struct Connection;
  class Handle;
  struct Pending {
    std::string id;
    std::vector<std::uint8_t> message;
    std::optional<std::chrono::steady_clock::time_point> at;
  };

  void callback_thread();
  void close(Connection* connection);
  Port* find_port(std::string_view id);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Port> ports_;
  std::uint64_t next_generation_ = 1;
  std::vector<std::string> left_since_listing_;
  bool throw_on_listing_ = false;
  std::size_t listings_ = 0;
  std::vector<OpenCall> opens_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::size_t callbacks_after_close_ = 0;
  std::deque<Pending> pending_;
  bool delivering_ = false;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace mirelon::midi
