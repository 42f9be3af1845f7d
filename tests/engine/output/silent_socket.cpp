/*
 * Makes a private temporary directory holding a listening unix socket that never accepts, so
 * clients connect into its backlog and then wait. path() stays empty on any failure, and the
 * destructor closes the socket and removes both the socket and its directory.
 */
#include "tests/engine/output/silent_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace mirelon::test {

SilentSocket::SilentSocket() {
  char dir_template[] = "/tmp/mirelon-silent-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) return;
  dir_ = dir_template;
  path_ = dir_ + "/socket";
  fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Cut to fit sun_path, and the final byte stays zero from the value-initialised address.
  std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_, 4) != 0) {
    path_.clear();
  }
}

SilentSocket::~SilentSocket() {
  if (fd_ >= 0) ::close(fd_);
  if (dir_.empty()) return;
  ::unlink((dir_ + "/socket").c_str());
  ::rmdir(dir_.c_str());
}

}  // namespace mirelon::test
