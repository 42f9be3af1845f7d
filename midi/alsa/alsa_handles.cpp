/*
 * Routes alsa-lib's messages, once per process, to a handler that drops them, and turns negative
 * alsa-lib result codes into system error text by negating them.
 */
#include "midi/alsa/alsa_handles.h"

#include <mutex>

#include "core/base/os_error.h"

namespace mirelon::midi {
namespace {

void ignore_alsa_error(const char* /*file*/, int /*line*/, const char* /*function*/, int /*error*/,
                       const char* /*format*/, ...) {}

}  // namespace

std::string alsa_error_text(int result) { return core::os_error_text(-result); }

void quiet_alsa_errors() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(&ignore_alsa_error); });
}

}  // namespace mirelon::midi
