#pragma once
// The check of a 206 answer to a resume: it must continue exactly where the
// body stopped and describe the same file.

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/result.h"

namespace mirelon::core {

// Checks `content_range` (the header's value, none when missing) of a 206
// answer to "Range: bytes={resume_offset}-". Answers the total it states
// (none for "*"), or the failure text of the download.
Result<std::optional<std::uint64_t>> check_content_range(const std::optional<std::string>& content_range,
                                                        std::uint64_t resume_offset,
                                                        std::optional<std::uint64_t> expected_total);

}  // namespace mirelon::core
