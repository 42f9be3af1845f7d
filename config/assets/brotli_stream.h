#pragma once
// Decoding one stored file: the build checks every stream with it and the
// program decodes with it, so both agree on what a good stream is.

#include <cstdint>
#include <span>

#include "core/base/result.h"

namespace mirelon::config {

// Any thread. Decodes the whole Brotli stream `stream` into `out`, which is
// exactly as long as the contents should be. Fails, leaving `out`
// unspecified, when the stream is corrupt or cut short, decodes to more or
// fewer bytes than `out` holds, or has bytes after its end.
core::Status decode_brotli_exact(std::span<const std::uint8_t> stream, std::span<std::uint8_t> out);

}  // namespace mirelon::config
