#include "desktop/fatal_stop.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/base/diagnostics.h"

namespace mirelon::desktop {

void fatal_stop(std::string_view message) {
  core::diagnostic(message);
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(kFatalExitStatus);
}

std::string os_error_text(int code) {
  char buffer[256];
  // The GNU strerror_r answers a pointer that may or may not be `buffer`.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

}  // namespace mirelon::desktop
