#include "account/open_in_browser.h"

#include <gio/gio.h>

#include <cerrno>
#include <memory>
#include <string>

#include "core/base/os_error.h"

namespace mirelon::account {
namespace {

struct GErrorDeleter {
  void operator()(GError* error) const noexcept { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// GIO's message, with every copy of the URL taken out: a message that
// quotes what it was given must not carry it on.
std::string launch_error_text(const GError& error, std::string_view url) {
  std::string text = error.message != nullptr ? error.message : "the browser could not be started";
  if (!url.empty()) {
    for (std::size_t at = text.find(url); at != std::string::npos; at = text.find(url, at)) {
      text.erase(at, url.size());
    }
  }
  return text;
}

}  // namespace

core::Status open_in_browser(std::string_view url) {
  // A C string cannot hold the NUL; cutting the URL there would open
  // another page than the caller built.
  if (url.find('\0') != std::string_view::npos) return core::fail(core::os_error_text(EINVAL));
  const std::string text(url);
  GError* raw_error = nullptr;
  // GIO finds the scheme's handler, expands its command line with the URL
  // as one argument and starts it detached (a double fork: the handler is
  // never our child, so nothing is left to reap).
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &raw_error)) return {};
  const GErrorPtr error(raw_error);
  if (error == nullptr) return core::fail(std::string("the browser could not be started"));
  return core::fail(launch_error_text(*error, url));
}

}  // namespace mirelon::account
