#pragma once
// The asset protocol's responses and the two hooks the program attaches to
// a window's web view: one that may rewrite each asset response, and one
// that decides about every request for a new window.

#include <functional>
#include <string>
#include <string_view>

#include "shell/api/asset_response.h"
#include "shell/api/headers.h"

namespace mirelon::shell {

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

}  // namespace mirelon::shell
