#pragma once
// The blocking HTTP client of the downloads: HTTP/1.1 over libcurl with
// OpenSSL, http and https only (for the request and every redirect),
// certificates verified against the system's store, proxies from the
// environment, redirects followed, no content coding.
//
// libcurl pushes an answer through callbacks; HttpClient::get hands the
// final answer (not a redirect) to an AnswerHandler as it arrives and tells
// apart a request that never got its answer from a body that failed.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/base/cancel_token.h"
#include "core/base/clock.h"
#include "core/base/result.h"
#include "core/fetch/http_answer.h"

namespace mirelon::core {

// Bounds the wait for each answer and each single read of a body; never the
// whole transfer, so a slow but steady download always finishes.
inline constexpr std::chrono::milliseconds kHttpTimeout{20000};

struct HttpClientOptions {
  std::chrono::milliseconds timeout = kHttpTimeout;
  // Measures the timeout and sleeps the waits between attempts; null means
  // the system clock. Tests pass a clock whose waits return at once.
  Clock* clock = nullptr;
};

// Receives the final answer of one transfer. Called on the thread running
// HttpClient::get. A std::bad_alloc thrown here ends the transfer as
// TransferOutcome::Kind::OutOfMemory.
class AnswerHandler {
 public:
  virtual ~AnswerHandler() = default;
  // The final answer's head, before any of its body. False ends the
  // transfer (TransferOutcome::Kind::Stopped).
  virtual bool on_answer(const AnswerHead& head) = 0;
  // One piece of the final answer's body (at most 64 KiB). False ends the
  // transfer (TransferOutcome::Kind::Stopped).
  virtual bool on_body(std::span<const std::uint8_t> piece) = 0;
};

struct TransferOutcome {
  enum class Kind {
    Complete,     // the final answer and its whole body arrived
    Stopped,      // the handler ended the transfer
    Cancelled,    // the cancel token was raised
    OutOfMemory,  // an allocation failed while the answer arrived
    SendFailed,   // no final answer arrived: no connection, TLS, a refused
                  // scheme or redirect, nothing within the timeout...
    BodyFailed,   // the final answer arrived and its body then failed
  };
  Kind kind = Kind::Complete;
  // SendFailed and BodyFailed: the error with its causes.
  std::string error;
  // BodyFailed: the server ended the body before its stated length.
  bool ended_short = false;
};

class HttpClient {
 public:
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Calling thread (the client's owner); blocks for the whole transfer. GETs
  // `url` with the extra header lines `headers` ("Name: value") and hands
  // the final answer to `handler`. Cancellation is seen within one body
  // piece or 50 ms. Connections are kept for the next call.
  TransferOutcome get(std::string_view url, std::span<const std::string> headers, AnswerHandler& handler,
                      const CancelToken& cancel);

  // The client's thread. The clock the waits between attempts are slept on.
  Clock& clock() const noexcept;

 private:
  struct State;
  explicit HttpClient(std::unique_ptr<State> state) noexcept;
  friend Result<HttpClient> build_http_client(const HttpClientOptions& options);

  std::unique_ptr<State> state_;
};

// Any thread; never blocks for long (the first call initialises libcurl).
// Builds a client, used afterwards by one thread at a time; fails as
// FetchFailed with "http client: {}" and libcurl's text.
Result<HttpClient> build_http_client(const HttpClientOptions& options = {});

}  // namespace mirelon::core
