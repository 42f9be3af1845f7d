#pragma once
// Numbers carried in request headers (x-sample-rate, x-upload-id).

#include <cstdint>
#include <optional>
#include <string_view>

namespace mirelon::commands {

// Any thread; never fails. An optional single '+', then one or more digits
// 0-9 and nothing else, with a value that fits the type (leading zeros
// allowed). Anything else (empty, a lone '+', a sign '-', a blank, a decimal
// point, a value too large) is none.
std::optional<std::uint32_t> parse_header_u32(std::string_view text) noexcept;
std::optional<std::uint64_t> parse_header_u64(std::string_view text) noexcept;

}  // namespace mirelon::commands
