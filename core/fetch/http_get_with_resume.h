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
#include "core/fetch/http_client.h"

namespace mirelon::core {

using Bytes = std::vector<std::uint8_t>;

// The one text of an allocation failure while a body arrives: a stem that
// does not fit in memory fails alone, never the process.
inline constexpr const char* kFetchOutOfMemoryText = "out of memory while downloading the stem";

// Calling thread (a preparation worker, with its own client); blocks for the
// whole download, waits included. Answers the complete file, or why not:
// Cancelled when the token was raised, else FetchFailed with a text in the
// system's own words (it reaches the front end as is), running out of
// memory included: the page is told that the stem could not be fetched.
Result<Bytes> http_get_with_resume(HttpClient& client, std::string_view url, const CancelToken& cancel);

}  // namespace mirelon::core
