#pragma once
// Turns a request and the answer scripted for it into the bytes to send.

#include <memory>
#include <string>
#include <string_view>

#include "tests/support/http/http_server.h"

namespace mirelon::test {

struct ResponsePlan {
  std::string head;  // status line and headers, blank line included
  bool chunked = false;

  std::string_view body() const {
    const std::string_view all = file != nullptr ? std::string_view(file->body) : std::string_view(text);
    return all.substr(body_start, body_length);
  }

  std::shared_ptr<const HttpFile> file;  // keeps the body alive
  std::string text;                      // the body of a status answer
  std::size_t body_start = 0;
  std::size_t body_length = 0;
};

// `file` may be null (a route without a file answers file kinds with 404).
// Not for Answer::Kind::Silent, which sends nothing.
ResponsePlan plan_response(const HttpRequest& request, const Answer& answer, std::shared_ptr<const HttpFile> file);

// The line that opens a chunk of `size` bytes; the chunk ends with "\r\n".
std::string chunk_start(std::size_t size);
// The last chunk of a chunked body (a cut body goes without it).
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

}  // namespace mirelon::test
