#pragma once
// The engine's long-lived threads: started detached, each under its name.
// The system keeps only the first 15 bytes of a thread's name, so
// "native-audio-stream" shows as "native-audio-st" in ps, top and debuggers.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace mirelon::engine {

inline constexpr std::size_t kOsThreadNameBytes = 15;

// Any thread; never blocks. `name` cut to the bytes the system keeps.
std::string os_thread_name(std::string_view name);

// Any thread; never blocks for long. Runs `body` on a new detached thread
// named `name`; the thread releases `body` (and what it holds) before it
// ends. An exception escaping `body` ends the thread with a diagnostic.
// Fails with the system's text when no thread can be started
// ("Resource temporarily unavailable (os error 11)").
core::Status start_named_thread(std::string_view name, std::function<void()> body);

// How the engine starts its threads: start_named_thread, unless a test
// refuses some.
using ThreadStarter = std::function<core::Status(std::string_view name, std::function<void()> body)>;

}  // namespace mirelon::engine
