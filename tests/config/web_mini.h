#pragma once
// The small front end of tests/fixtures/web-mini, embedded into the config
// tests, and what the tests know of it.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "shell/api/asset_response.h"

namespace mirelon::config::fixture {

// The folder's files, read from disk, as a response carries them.
inline shell::AssetBody web_mini_file(std::string_view path) {
  std::ifstream in(std::string(MIRELON_WEB_MINI) + std::string(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sources made with: openssl dgst -sha256 -binary | base64, over the text
// with LF line ends.
inline const std::string kAppJsSource = "'sha256-gKKkSAoN/jDuQmf3sqwxiQwat9TEfkCa83uxW9ricqo='";
inline const std::string kMeterJsSource = "'sha256-dHO51bL4PoTmFG+CEb7Pj//EEUZUl/jD3MabamomwFk='";
// Of the CR LF bytes as stored, which no policy may carry.
inline const std::string kMeterJsStoredSource = "'sha256-D/dd62Sg/UXsXl6Z1ONOTmM3kBuTPiRXXYKOiCrXCVU='";
// /index.html: an LF script, a CR LF module, a script of lone CRs, a JSON
// block; its empty and its src script give none.
inline const std::vector<std::string> kIndexSources = {
    "'sha256-NRaekKA9GRvXEaqeQnFbY+sSrjJGrldbYP5+x0/lYfk='",
    "'sha256-wYOBkvJSvST9piSVGsAT8RB1MuEjAZXTxBpjBv2MKb8='",
    "'sha256-M8XX+OniRyDydsJRsY0oyAsb9sjWDes5sBFnv1aF58I='",
    "'sha256-gAmpx7BZ5ZH+TJSt2vQqfOiWZXLLWfufeowkXzhcIqA='",
};
// /library/index.html: a script in the head, structured data in the body.
inline const std::vector<std::string> kLibrarySources = {
    "'sha256-n+//bu/sYkWi9c5lybTpDdI1jX2I+E2q35iJcgfX2Xk='",
    "'sha256-Qd9uaLA6r1G2ql6t0syfoPtugiIKjRriUL8ylgNIwAE='",
};

}  // namespace mirelon::config::fixture
