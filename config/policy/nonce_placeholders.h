#pragma once
// The two texts a page writes where the shell puts a fresh nonce, as in
// <style nonce="__MIRELON_STYLE_NONCE__">. Each occurrence in a page gets a
// nonce of its own at every response; web/README.md tells front-end authors.

#include <string_view>

namespace mirelon::config {

inline constexpr std::string_view kScriptNoncePlaceholder = "__MIRELON_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__MIRELON_STYLE_NONCE__";

}  // namespace mirelon::config
