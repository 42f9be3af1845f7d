#pragma once
// The check of an upload URL: https, on a host under the storage service's
// domain. The URL is parsed once, and the request is made from that same
// parse, so what was checked is what is asked for.

#include <string_view>

#include "core/base/result.h"
#include "core/fetch/curl_handles.h"

namespace mirelon::account {

inline constexpr std::string_view kNotAnUploadUrlText = "not an upload URL";

// Any thread; never blocks. Parses `url` with libcurl's URL parser. Passes
// when the scheme (as the parser normalises it) is "https" and the host,
// with its ASCII letters lower-cased and a non-ASCII name in its punycode
// form, ends in '.' followed by `storage_domain` (the domain alone does not
// pass; an IP literal never does). The port, the path, the query and user
// information are not looked at. Answers the parsed URL with its host set
// to the checked form, or "not an upload URL".
core::Result<core::CurlUrl> parse_upload_url(std::string_view url, std::string_view storage_domain);

}  // namespace mirelon::account
