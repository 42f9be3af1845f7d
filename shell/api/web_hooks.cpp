/*
 * Replaces a header by rebuilding the whole list without it.
 */
#include "shell/api/web_hooks.h"

#include <vector>

namespace mirelon::shell {
void set_header(Headers& headers, std::string name, std::string value) {
  std::vector<Header> kept;
  kept.reserve(headers.all().size() + 1);
  for (const Header& header : headers.all()) {
    // Every header whose name matches by same_header_name is dropped, duplicates included, and the
    // new one goes last.
    if (!same_header_name(header.name, name)) kept.push_back(header);
  }
  kept.push_back(Header{std::move(name), std::move(value)});
  headers = Headers(std::move(kept));
}

}  // namespace mirelon::shell
