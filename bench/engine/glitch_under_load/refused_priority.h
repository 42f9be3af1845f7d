#pragma once
// What the "no-rt" pass takes away from its child process, so that every way
// of getting real-time scheduling is refused: RLIMIT_RTPRIO 0, no
// CAP_SYS_NICE (root would otherwise ignore the limit), and no D-Bus, so
// neither rtkit nor the desktop portal can be asked.

#include <string>
#include <vector>

namespace mirelon::bench {

// The environment of a refused child: this one, with both D-Bus addresses
// pointing nowhere. Made before fork, since the child may not allocate.
std::vector<std::string> refused_environment();

// In the forked child, before exec: only async-signal-safe calls. True when
// every step took.
bool refuse_realtime_priority() noexcept;

}  // namespace mirelon::bench
