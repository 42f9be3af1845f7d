#pragma once
// Reading the head of a request, for the loopback test servers.

#include <cstdint>
#include <optional>
#include <string_view>

#include "tests/support/http/http_server.h"

namespace mirelon::test {

// The request line and header lines of `head` (up to, not including, the
// blank line); none when the request line has no target.
std::optional<HttpRequest> parse_request_head(std::string_view head);

// The decimal Content-Length; none when missing or unreadable.
std::optional<std::uint64_t> content_length_of(const HttpRequest& request);

}  // namespace mirelon::test
