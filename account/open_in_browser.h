#pragma once
// Opens a URL in the user's default browser: the desktop's handler for the
// URL's scheme, started through GIO. The URL reaches the handler as one
// argument of its own; no shell ever reads it.

#include <string_view>

#include "core/base/result.h"

namespace mirelon::account {

// Any thread; blocks only while the handler's process starts. Success says
// only that the handler was started: it is never waited for, and never
// left behind as a zombie. The URL is used as given (callers check its
// scheme). A failure is the error alone, never the URL, as a URL can carry
// a sign-in's secrets: "{} (os error {})" for a system error, GIO's message
// otherwise. A URL holding a NUL byte starts nothing and fails with EINVAL.
core::Status open_in_browser(std::string_view url);

}  // namespace mirelon::account
