#pragma once
// The asset protocol's responses and the two hooks the program attaches to
// a window's web view: one that may rewrite each asset response, and one
// that decides about every request for a new window.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "shell/api/body.h"
#include "shell/api/headers.h"

namespace mirelon::shell {

// One answer of the asset protocol.
struct AssetResponse {
  std::uint16_t status = 200;
  Headers headers;
  Bytes body;
};

// Serves one request of the asset protocol: `uri` is the whole request URI
// as the web view wrote it. Any thread (the backends call it on a worker,
// since it may decompress megabytes); never fails: a path that is no file
// gets whatever the resolution falls back to.
using AssetServer = std::function<AssetResponse(std::string_view uri)>;

// Any thread. May rewrite the response the asset protocol built for `uri`.
using ResponseHook = std::function<void(std::string_view uri, AssetResponse& response)>;

enum class NewWindowAnswer { Allow, Deny };

// Main thread. `url` is the requested window's address, as text.
using NewWindowHandler = std::function<NewWindowAnswer(std::string_view url)>;

struct WebHooks {
  ResponseHook on_response;
  NewWindowHandler on_new_window;
};

// Sets the one header named `name` (any letter case), replacing every value
// it had; headers of other names keep their order.
void set_header(Headers& headers, std::string name, std::string value);

}  // namespace mirelon::shell
