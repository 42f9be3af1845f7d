/*
 * Builds what a refused child starts with and takes from it the means to real-time scheduling. The
 * environment copy replaces both D-Bus addresses with one socket path. The privilege step sets
 * RLIMIT_RTPRIO to zero and clears CAP_SYS_NICE from the bounding, effective, permitted and
 * inheritable sets.
 */
#include "bench/engine/glitch_under_load/refused_priority.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace mirelon::bench {
namespace {

constexpr const char* kNoBus = "unix:path=/nonexistent/glitch_under_load-no-bus";

}  // namespace

std::vector<std::string> refused_environment() {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // Existing addresses are skipped rather than edited, so each name appears once in the result,
    // with the value appended below.
    if (std::strncmp(*entry, "DBUS_SYSTEM_BUS_ADDRESS=", 24) == 0) continue;
    if (std::strncmp(*entry, "DBUS_SESSION_BUS_ADDRESS=", 25) == 0) continue;
    environment.emplace_back(*entry);
  }
  environment.push_back(std::string("DBUS_SYSTEM_BUS_ADDRESS=") + kNoBus);
  environment.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + kNoBus);
  return environment;
}

bool refuse_realtime_priority() noexcept {
  const rlimit none{0, 0};
  bool ok = ::setrlimit(RLIMIT_RTPRIO, &none) == 0;
  // Out of the bounding set, so that exec does not give it back to root,
  // and out of the sets the process holds now.
  if (::prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0) != 0) ok = false;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  // If capget fails, capset is never reached and false comes back at once, even when the earlier
  // steps took.
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  // CAP_SYS_NICE, 23, lands in word 23 / 32 = 0 at bit 23 % 32 = 23.
  const unsigned bit = 1U << (CAP_SYS_NICE % 32);
  auto& word = data[CAP_SYS_NICE / 32];
  word.effective &= ~bit;
  word.permitted &= ~bit;
  word.inheritable &= ~bit;
  // All three sets go back in one call; a failure here only clears `ok`.
  if (::syscall(SYS_capset, &header, data) != 0) ok = false;
  return ok;
}

}  // namespace mirelon::bench
