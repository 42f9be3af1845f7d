#pragma once
// The arguments of the raw-byte commands (native_push_stem_bytes,
// native_load_cue_clip, desktop_upload_chunk): request headers and the raw
// body. A command body names them as parameter types, like any keyed
// argument, and the frame reads them in the declared order with their own
// failure texts:
//
//   PercentDecodedHeader   the header's value, percent-decoded
//   PercentDecodedU32      the value percent-decoded, then an unsigned 32-bit decimal
//   U64Header              the value, not decoded, as an unsigned 64-bit decimal
//   RawBody                the body's bytes, moved out of the request
//
// A header that is absent, holds a byte other than a tab or 0x20..0x7E, or
// is not the number it should be fails with "missing {name} header"; a body
// that is JSON fails with "expected raw byte body".

#include <cstdint>
#include <string>

#include "shell/api/body.h"

namespace mirelon::commands {

struct PercentDecodedHeader {
  std::string value;
};

struct PercentDecodedU32 {
  std::uint32_t value = 0;
};

struct U64Header {
  std::uint64_t value = 0;
};

struct RawBody {
  shell::Bytes bytes;
};

// The key a command's table row gives its raw body (the body has no key).
inline constexpr std::string_view kRawBodyKey = "body";

}  // namespace mirelon::commands
