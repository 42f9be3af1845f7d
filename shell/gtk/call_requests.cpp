#include "shell/gtk/call_requests.h"

#include <glib.h>

#include <algorithm>
#include <string>

#include "shell/gtk/page_bridge.h"

namespace mirelon::shell::gtk {

bool is_call_address(std::string_view uri) {
  const std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon != kScheme.size() ||
      g_ascii_strncasecmp(uri.data(), kScheme.data(), kScheme.size()) != 0) {
    return false;
  }
  // The scheme handler serves the command path under any host, or none, so
  // the host does not count here. WebKit hands the address in its canonical
  // form, with the path percent-encoded as the handler sees it.
  std::string_view rest = uri.substr(colon + 1);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    rest.remove_prefix(std::min(rest.find_first_of("/?#"), rest.size()));
  }
  const std::string_view path = rest.substr(0, rest.find_first_of("?#"));
  return path.starts_with(kCallPath);
}

core::Result<CallBody> call_body_kind(const Headers& headers) {
  const std::optional<std::string_view> kind = headers.find(kBodyKindHeader);
  if (kind == "json") return CallBody::Json;
  if (kind == "raw") return CallBody::Raw;
  return core::fail(std::string(kNotFromBridgeText));
}

}  // namespace mirelon::shell::gtk
