#pragma once
// A full disk without a full disk: while the scope lives, no file this
// process writes may grow past `bytes` (RLIMIT_FSIZE), and a write that
// would fails with EFBIG ("File too large") instead of raising SIGXFSZ. It
// works the same for root, which CI runs as, unlike file permissions.

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <stdexcept>

namespace mirelon::test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t bytes) {
    if (::getrlimit(RLIMIT_FSIZE, &previous_) != 0) throw std::runtime_error("getrlimit failed");
    previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = previous_;
    limit.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previous_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit previous_ {};
  sighandler_t previous_handler_ = SIG_DFL;
};

}  // namespace mirelon::test
