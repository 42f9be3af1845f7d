#pragma once
// The sound server's main thread. PulseAudio carries every request to a
// client and every block from it between the client's socket and the sink's
// real-time thread on that one thread, at normal priority: when it waits
// for a CPU longer than a client's buffer lasts, that client runs dry
// however promptly it renders. Its counters beside the render thread's tell
// such holes from the engine's own.

#include <optional>
#include <string>

namespace mirelon::bench {

// The /proc folder ("/proc/P/task/P/") of the main thread of the local
// process that listens on `address` (as libpulse names a server: a socket
// path, with or without "unix:"); none when it cannot be found, as for a
// remote server or another user's process.
std::optional<std::string> server_main_thread(const std::string& address);

}  // namespace mirelon::bench
