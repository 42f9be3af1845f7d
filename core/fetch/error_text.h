#pragma once
// An error with its chain of causes as one line of text.

#include <span>
#include <string>
#include <string_view>

namespace mirelon::core {

// `text`, then ": " and each cause in order. A cause that is empty, or whose
// bytes already occur in the level just above it, is left out; each level is
// compared with the one above it whether or not that one was written.
std::string error_text_with_causes(std::string_view text, std::span<const std::string_view> causes);

}  // namespace mirelon::core
