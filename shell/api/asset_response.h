#pragma once
// One answer of the asset protocol: what the `mirelon` scheme handler hands
// the web view for a request of the embedded front end.

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/uninitialized_allocator.h"
#include "shell/api/headers.h"

namespace mirelon::shell {

// A file's decoded bytes. Made at its full size and then written whole, so
// its allocator does not zero it first (megabytes for the largest files).
using AssetBody = std::vector<std::uint8_t, core::UninitializedAllocator<std::uint8_t>>;

struct AssetResponse {
  std::uint16_t status = 200;
  // The MIME type without parameters ("text/html", "application/wasm").
  std::string content_type;
  // Further headers; a page carries "Content-Security-Policy".
  Headers headers;
  AssetBody body;
};

}  // namespace mirelon::shell
