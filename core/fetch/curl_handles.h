#pragma once
// libcurl's handles, each owned by a std::unique_ptr, and the one place that
// turns libcurl's result codes into text.

#include <curl/curl.h>

#include <memory>
#include <string>

namespace mirelon::core {

struct CurlEasyDeleter {
  void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct CurlMultiDeleter {
  void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};
struct CurlSlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// libcurl's text for `code`, followed by `detail` (its error buffer) when
// that adds something.
std::string curl_error_text(CURLcode code, const char* detail = nullptr);
std::string curl_error_text(CURLMcode code);

// Any thread; the first call may take a few milliseconds. Initialises
// libcurl once per process.
CURLcode ensure_curl_initialised();

}  // namespace mirelon::core
