#pragma once
// The content-security hash sources of the front end's scripts, made when
// the program is built: "'sha256-" + Base64 of the SHA-256 digest + "'",
// taken over the script's text with every CR LF turned into LF.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirelon::config::embed {

// Any thread; pure. The 53-character source of one script's text.
std::string script_hash_source(std::string_view text);

// Any thread. The text content of every script element of an HTML page, in
// document order, as an HTML parser gives it (line ends already LF), empty
// ones included: whatever the element's type, inside templates and foreign
// content too.
std::vector<std::string> page_script_texts(std::span<const std::uint8_t> html);

}  // namespace mirelon::config::embed
