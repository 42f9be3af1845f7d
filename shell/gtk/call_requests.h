#pragma once
// Which requests on the `mirelon` scheme are the page bridge's calls. A call
// runs a command, so only the bridge's own requests may reach one: the
// bridge marks every call with its body-kind header, which no HTML form and
// no plain link can set (a form posts as a navigation, with the browser's
// headers only, and the content-security policy has no say over form
// targets). Navigations of any frame to the command path are refused for
// the same reason, before a request is made.

#include <string_view>

#include "core/base/result.h"
#include "shell/api/headers.h"

namespace mirelon::shell::gtk {

// The answer to a request on the command path that the bridge did not make.
inline constexpr unsigned kNotFromBridgeStatus = 403;
inline constexpr std::string_view kNotFromBridgeText =
    "call refused: it did not come from the page bridge (its x-mirelon-body header is missing or is neither "
    "json nor raw), so no command ran";

// Any thread; never blocks. Whether `uri`, an address as WebKit hands it to
// the navigation policy, is on the application's command path.
bool is_call_address(std::string_view uri);

enum class CallBody { Json, Raw };

// Any thread; never blocks. How the bridge says the call's body is to be
// read; kNotFromBridgeText when the header is missing or says anything else.
core::Result<CallBody> call_body_kind(const Headers& headers);

}  // namespace mirelon::shell::gtk
