#pragma once
// A unix socket that takes connections into its backlog and never answers:
// a server (the sound server, a D-Bus daemon) that hangs.

#include <string>

namespace mirelon::test {

class SilentSocket {
 public:
  SilentSocket();
  ~SilentSocket();
  SilentSocket(const SilentSocket&) = delete;
  SilentSocket& operator=(const SilentSocket&) = delete;

  // Empty when the socket could not be made.
  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
  int fd_ = -1;
};

}  // namespace mirelon::test
