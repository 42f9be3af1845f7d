#pragma once
// A sound server of the test's own: a PulseAudio daemon on a socket in a
// temporary folder, with no sink but those the test loads. For tests that
// change what every client of a server sees (its default sink), which would
// disturb tests running at the same time on the shared one. Point libpulse at
// it with PulseServerOverride(address()).

#include <sys/types.h>

#include <memory>
#include <string>

#include "core/base/result.h"

namespace mirelon::test {

class PrivatePulseServer {
 public:
  // Null, with the reason in `why`, when the daemon cannot be started or
  // does not take connections within the sound server timeout.
  static std::unique_ptr<PrivatePulseServer> start(std::string& why);
  // Ends the daemon and removes its folder.
  ~PrivatePulseServer();
  PrivatePulseServer(const PrivatePulseServer&) = delete;
  PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

  // As PULSE_SERVER takes it.
  const std::string& address() const { return address_; }
  // Puts the daemon's main thread, which relays every request and block
  // between its clients and its sinks, under SCHED_FIFO `priority`, so that
  // a busy machine does not stall it; fails without the right to.
  core::Status raise_main_thread(int priority) const;

 private:
  PrivatePulseServer(std::string folder, std::string socket) : folder_(std::move(folder)), socket_(std::move(socket)) {}
  void stop();

  std::string folder_;
  std::string socket_;
  std::string address_;
  pid_t pid_ = -1;
};

}  // namespace mirelon::test
