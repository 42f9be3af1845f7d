/*
 * Keeps the wake descriptor in slot 0 ahead of the sources and polls with no timeout, restarting
 * after EINTR. A wake takes priority over a readable source flagged in the same round.
 */
#include "midi/alsa/descriptor_reader.h"

#include <cerrno>
#include <vector>

#include "core/base/os_error.h"

namespace mirelon::midi {
namespace {

// Why a source that poll flagged can never be read again, or null.
const char* broken(short revents) {
  if ((revents & POLLNVAL) != 0) return "a descriptor is not open";
  if ((revents & POLLERR) != 0) return "a descriptor reported an error";
  if ((revents & POLLHUP) != 0) return "a descriptor hung up";
  return nullptr;
}

}  // namespace

core::Status read_until_woken(int wake, std::span<pollfd> sources, const std::function<void()>& drain) {
  std::vector<pollfd> fds;
  fds.reserve(sources.size() + 1);
  fds.push_back(pollfd{wake, POLLIN, 0});
  for (const pollfd& source : sources) fds.push_back(pollfd{source.fd, POLLIN, 0});
  for (;;) {
    const int ready = ::poll(fds.data(), fds.size(), -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return core::fail(core::os_error_text(errno));
    }
    if (fds[0].revents != 0) return {};
    // A source flagged POLLNVAL, POLLERR or POLLHUP ends the loop before drain runs; otherwise
    // drain runs and the loop polls again.
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (const char* why = broken(fds[i].revents)) return core::fail(why);
    }
    drain();
  }
}

}  // namespace mirelon::midi
