#pragma once
// The content type a file is served with: from a signature at the start of
// its contents where it carries a known one; otherwise, and for anything
// that reads as plain text, from its extension; always from the extension
// for ".svg". Text with no known extension is text/plain; other contents
// with neither a signature nor a known extension application/octet-stream.

#include <cstdint>
#include <span>
#include <string_view>

namespace mirelon::config::embed {

// Any thread; pure. `path` is the file's path in the table.
std::string_view content_type_of(std::string_view path, std::span<const std::uint8_t> contents);

}  // namespace mirelon::config::embed
