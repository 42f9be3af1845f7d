#pragma once
// desktop_login: the desktop sign-in through the system browser.

#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatch/blocking_work.h"
#include "commands/dispatch/command_services.h"
#include "core/base/result.h"

namespace mirelon::commands {

inline constexpr std::string_view kInvalidSignInRequestText = "invalid sign-in request";
inline constexpr std::string_view kNoWebSignInText = "This build has no web sign-in address configured";

// Run-time task; never blocks. Checks, in this order and before anything is started,
// that `challenge` and then `state` are one or more hexadecimal digits
// ("invalid sign-in request") and that `web_origin` is a bare web origin
// ("This build has no web sign-in address configured"). The blocking work
// runs the services' sign-in and answers its code as a JSON string, or its
// error text unchanged. `mode` "register" (exactly) asks for registration.
core::Result<BlockingWork> desktop_login(const CommandServices& services, std::string web_origin,
                                         std::optional<std::string> provider,
                                         std::optional<std::string> mode, std::string challenge,
                                         std::string state);

}  // namespace mirelon::commands
