#include "engine/output/pulse_connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tests/engine/output/pulse_server.h"

namespace mirelon::engine::output {
namespace {

// A unix socket that takes connections into its backlog and never answers:
// a sound server that hangs.
class SilentServer {
 public:
  SilentServer() {
    char dir_template[] = "/tmp/mirelon-silent-XXXXXX";
    if (::mkdtemp(dir_template) == nullptr) return;
    dir_ = dir_template;
    path_ = dir_ + "/native";
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 4) != 0) {
      path_.clear();
    }
  }
  ~SilentServer() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
  int fd_ = -1;
};

TEST(PulseConnection, GivesUpOnAServerThatNeverAnswersAtTheBound) {
  SilentServer silent;
  ASSERT_FALSE(silent.path().empty()) << "could not make the silent socket";
  test::PulseServerOverride to_silent("unix:" + silent.path());
  const auto connection = PulseConnection::open("test-silent", std::chrono::milliseconds(100));
  ASSERT_FALSE(connection.ok());
  EXPECT_EQ(connection.error().text, "the sound server did not answer within 0.1 s");
}

}  // namespace
}  // namespace mirelon::engine::output
