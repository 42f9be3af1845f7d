#pragma once
// A listening TCP socket on 127.0.0.1 with a port the system picks, for the
// loopback test servers.

#include <cstdint>
#include <string_view>

namespace mirelon::test {

struct LoopbackListener {
  int fd = -1;  // close-on-exec; the caller closes it
  std::uint16_t port = 0;
};

// Aborts the process, naming `who`, if the socket cannot be made: no test
// could go on without it.
LoopbackListener listen_on_loopback(std::string_view who);

// Writes "{who}: {what}" to standard error and aborts.
[[noreturn]] void give_up(std::string_view who, std::string_view what);

}  // namespace mirelon::test
