#pragma once
// Which validator a ranged resume sends as If-Range, so that bytes of a file
// that changed on the server are never spliced onto the ones already held.

#include <optional>
#include <string>
#include <string_view>

#include "core/fetch/http_answer.h"

namespace mirelon::core {

// The ETag when every byte is visible ASCII or a tab and it does not begin
// with "W/" (a weak validator cannot guard a byte range); otherwise none.
std::optional<std::string> strong_etag(const std::optional<std::string>& etag);

// The If-Range value for resuming after `head`: its strong ETag; when the
// answer has no ETag at all, its Last-Modified date (if readable); when it
// has only a weak or unreadable ETag, none.
std::optional<std::string> resume_validator(const AnswerHead& head);

}  // namespace mirelon::core
