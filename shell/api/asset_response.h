#pragma once
// One answer of the asset protocol: what the `mirelon` scheme handler hands
// the web view for a request of the embedded front end.

#include <cstdint>
#include <string>

#include "shell/api/body.h"
#include "shell/api/headers.h"

namespace mirelon::shell {

struct AssetResponse {
  std::uint16_t status = 200;
  // The MIME type without parameters ("text/html", "application/wasm").
  std::string content_type;
  // Further headers; a page carries "Content-Security-Policy".
  Headers headers;
  Bytes body;
};

}  // namespace mirelon::shell
