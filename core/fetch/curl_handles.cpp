/*
 * Turns libcurl's result codes into text and runs libcurl's global initialisation once per
 * process.
 */
#include "core/fetch/curl_handles.h"

#include <array>
#include <mutex>
#include <string_view>

#include "core/fetch/error_text.h"

namespace mirelon::core {

std::string curl_error_text(CURLcode code, const char* detail) {
  const std::array<std::string_view, 1> causes{detail != nullptr ? std::string_view(detail) : std::string_view()};
  return error_text_with_causes(curl_easy_strerror(code), causes);
}

std::string curl_error_text(CURLMcode code) { return curl_multi_strerror(code); }

CURLcode ensure_curl_initialised() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  // call_once makes concurrent first callers wait; later calls answer the first result, a failure
  // too, without trying again.
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

}  // namespace mirelon::core
