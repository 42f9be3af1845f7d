#pragma once
// Reading a query value from the raw request the browser sends back to the
// sign-in listener.

#include <optional>
#include <string>
#include <string_view>

namespace mirelon::account {

// Any thread; never fails. The value of `key` in the query of the request
// line (the text up to the first line feed, without a carriage return just
// before it): the request target is the second blank-separated piece, its
// query what follows its first '?', split at '&' into pairs and each pair
// at its first '='. The first pair named exactly `key` with a non-empty
// value wins, unchanged (no percent-decoding; '+' stays '+'). Pairs without
// '=' are skipped. Absent when there is no request line, no target, no
// query or no such pair. Headers and the method are never looked at.
std::optional<std::string> request_query_param(std::string_view request, std::string_view key);

}  // namespace mirelon::account
