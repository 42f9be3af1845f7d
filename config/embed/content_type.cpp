/*
 * Picks the content type the build records for each embedded file, from its path and contents.
 * content_type_of first looks the extension up in a fixed table, then decides: an SVG always keeps
 * that type, contents that read as text (no NUL, valid UTF-8) take it or text/plain, and only
 * other contents are tested against leading signatures before falling back to the extension's type
 * or application/octet-stream. Every returned view points at a constant literal, so it outlives
 * the call.
 */
#include "config/embed/content_type.h"

#include <algorithm>
#include <cstring>

#include "core/base/utf8.h"

namespace mirelon::config::embed {
namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";
constexpr std::string_view kPlainText = "text/plain";

struct ByExtension {
  std::string_view extension;  // lower case, without the dot
  std::string_view type;
};

// Searched front to back with case ignored, so "PNG" finds image/png; no extension appears twice,
// so the order of entries does not change a result.
constexpr ByExtension kExtensions[] = {
    {"html", "text/html"},
    {"htm", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"xml", "application/xml"},
    {"txt", "text/plain"},
    {"csv", "text/csv"},
    {"svg", "image/svg+xml"},
    {"wasm", "application/wasm"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/vnd.microsoft.icon"},
    {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"flac", "audio/flac"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
};

// The length is checked first, so a short file is never read past its end; the "WEBP" test at 8
// needs at least 12 bytes.
bool starts_with(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view prefix) {
  return bytes.size() >= at + prefix.size() &&
         std::memcmp(bytes.data() + at, prefix.data(), prefix.size()) == 0;
}

// Signatures that plain text never starts with.
std::string_view sniff(std::span<const std::uint8_t> b) {
  using namespace std::literals;
  if (starts_with(b, 0, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts_with(b, 0, "\xff\xd8\xff"sv)) return "image/jpeg";
  if (starts_with(b, 0, "GIF87a"sv) || starts_with(b, 0, "GIF89a"sv)) return "image/gif";
  if (starts_with(b, 0, "RIFF"sv) && starts_with(b, 8, "WEBP"sv)) return "image/webp";
  if (starts_with(b, 0, "RIFF"sv) && starts_with(b, 8, "WAVE"sv)) return "audio/wav";
  // The sv suffix keeps a signature's embedded NUL bytes; a view made from the plain literal would
  // end at the first one.
  if (starts_with(b, 0, "\0asm"sv)) return "application/wasm";
  if (starts_with(b, 0, "ID3"sv)) return "audio/mpeg";
  // An MPEG audio frame: eleven sync bits, then not the reserved version.
  if (b.size() >= 2 && b[0] == 0xff && (b[1] & 0xe0) == 0xe0 && (b[1] & 0x18) != 0x08)
    return "audio/mpeg";
  // The two specific ftyp brands come before the bare ftyp test, which would otherwise answer
  // video/mp4 for them too.
  if (starts_with(b, 4, "ftypavif"sv)) return "image/avif";
  if (starts_with(b, 4, "ftypM4A"sv)) return "audio/mp4";
  if (starts_with(b, 4, "ftyp"sv)) return "video/mp4";
  if (starts_with(b, 0, "\x1a\x45\xdf\xa3"sv)) return "video/webm";
  if (starts_with(b, 0, "OggS"sv)) return "audio/ogg";
  if (starts_with(b, 0, "fLaC"sv)) return "audio/flac";
  if (starts_with(b, 0, "wOFF"sv)) return "font/woff";
  if (starts_with(b, 0, "wOF2"sv)) return "font/woff2";
  if (starts_with(b, 0, "%PDF-"sv)) return "application/pdf";
  if (starts_with(b, 0, "\0\0\1\0"sv)) return "image/vnd.microsoft.icon";
  return {};
}

// The text after the last "." of the last component, or nothing.
std::string_view extension_of(std::string_view path) {
  // With no "/", rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
  const std::string_view name = path.substr(path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  // A name with no dot or only a leading one, such as ".env", has no extension; "a.tar.gz" gives
  // "gz".
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// Only ASCII letters are folded; every other byte must match exactly.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::string_view by_extension(std::string_view extension) {
  for (const ByExtension& e : kExtensions)
    if (equals_ignoring_case(e.extension, extension)) return e.type;
  return {};
}

// A NUL byte rules text out even where the bytes are valid UTF-8, so such contents go on to the
// signatures.
bool reads_as_text(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return text.find('\0') == std::string_view::npos && core::is_valid_utf8(text);
}

}  // namespace

std::string_view content_type_of(std::string_view path, std::span<const std::uint8_t> contents) {
  const std::string_view extension = extension_of(path);
  const std::string_view from_extension = by_extension(extension);
  // This test comes before the text test, so an SVG keeps image/svg+xml whatever its contents.
  if (equals_ignoring_case(extension, "svg")) return from_extension;
  if (reads_as_text(contents)) return from_extension.empty() ? kPlainText : from_extension;
  // Reached only for contents that are not text; here a signature outranks the extension, so a PNG
  // file named x.jpg gets image/png.
  if (const std::string_view sniffed = sniff(contents); !sniffed.empty()) return sniffed;
  return from_extension.empty() ? kOctetStream : from_extension;
}

}  // namespace mirelon::config::embed
