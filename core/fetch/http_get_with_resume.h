#pragma once
// Downloads a stem: a request that cannot be sent is tried three times, and a
// body that stalls, fails or ends short is resumed with a ranged request up to
// three times, keeping what already arrived. The load's cancel token ends it
// at any wait and after any piece of body.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/base/cancel_token.h"
#include "core/base/result.h"
#include "core/fetch/fetch_error.h"
#include "core/fetch/http_client.h"

namespace mirelon::core {

using Bytes = std::vector<std::uint8_t>;

// Calling thread (a preparation worker, with its own client); blocks for the
// whole download, waits included. Answers the complete file, or why not.
Result<Bytes, FetchError> http_get_with_resume(HttpClient& client, std::string_view url,
                                               const CancelToken& cancel);

// http_get_with_resume with the failure as plain text ("cancelled" when the
// token was raised), for callers that only report it.
Result<Bytes> fetch_stem(HttpClient& client, std::string_view url, const CancelToken& cancel);

}  // namespace mirelon::core
