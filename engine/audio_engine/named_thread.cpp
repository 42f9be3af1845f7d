#include "engine/audio_engine/named_thread.h"

#include <pthread.h>

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/base/diagnostics.h"
#include "core/base/os_error.h"

namespace mirelon::engine {

std::string os_thread_name(std::string_view name) {
  return std::string(name.substr(0, kOsThreadNameBytes));
}

core::Status start_named_thread(std::string_view name, std::function<void()> body) {
  try {
    std::thread thread([name = std::string(name), body = std::move(body)]() mutable {
      // Named before its first step, so that everything it does runs under
      // its name.
      (void)pthread_setname_np(pthread_self(), os_thread_name(name).c_str());
      try {
        body();
      } catch (const std::exception& error) {
        core::diagnostic(fmt::format("[native-audio] thread {} failed: {}", name, error.what()));
      }
      body = nullptr;
    });
    // And from here, so that it is found under its name as soon as this
    // returns. Naming is best effort.
    (void)pthread_setname_np(thread.native_handle(), os_thread_name(name).c_str());
    thread.detach();
  } catch (const std::system_error& error) {
    return core::fail(core::os_error_text(error.code()));
  } catch (const std::bad_alloc& error) {
    return core::fail(error.what());
  }
  return {};
}

}  // namespace mirelon::engine
