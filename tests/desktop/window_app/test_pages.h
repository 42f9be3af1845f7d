#pragma once
// The pages the window tests show, served by the test application's own
// asset server: each page runs its part of a scenario through the page
// bridge and reports what it saw with the test command "test_report".

#include <string_view>

#include "shell/api/web_hooks.h"

namespace mirelon::test {

// Serves the test pages: "/index.html" (a plain coloured page) and the
// scenario pages; anything else comes from tests/fixtures/web-script-kinds,
// embedded and served with its policy as the program serves its own front
// end (config/assets/asset_server.h).
shell::AssetResponse serve_test_page(std::string_view uri);

// The colour of every test page's background, as the window shows it.
inline constexpr unsigned kPageRed = 0x3a, kPageGreen = 0x7b, kPageBlue = 0xd5;

}  // namespace mirelon::test
