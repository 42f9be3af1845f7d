#include "core/fetch/http_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <utility>

#include "core/fetch/ascii_case.h"
#include "core/fetch/curl_handles.h"
#include "core/fetch/error_text.h"
#include "core/fetch/status_line.h"

namespace mirelon::core {
namespace {

using std::chrono::milliseconds;

// How long the transfer loop sleeps in libcurl's poll at most before it looks
// at the cancel token and the timeout again.
constexpr milliseconds kPollSlice{50};
// libcurl delivers the body in pieces of at most this size.
constexpr long kBodyPieceBytes = 65536;
// A redirect loop must end; this is as far as a stem URL may wander.
constexpr long kMaxRedirects = 10;
// http and https only, for the request and for every redirect: libcurl would
// otherwise read file:// URLs and speak a dozen other protocols.
constexpr const char* kAllowedSchemes = "http,https";

std::string_view trim_whitespace(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::uint64_t> parse_length(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// What one call of HttpClient::get knows while libcurl pushes the answers
// into it. Lives on that call's stack; the callbacks reach it through their
// user pointer, on the same thread.
struct Transfer {
  enum class Stop { None, Handler, Cancelled, OutOfMemory };

  Transfer(AnswerHandler& handler_, const CancelToken& cancel_, Clock& clock_)
      : handler(handler_), cancel(cancel_), clock(clock_), last_activity(clock_.now()) {}

  AnswerHandler& handler;
  const CancelToken& cancel;
  Clock& clock;
  Clock::time_point last_activity;

  // The header block being read; a redirect's or an interim answer's block
  // is dropped when the next one starts.
  AnswerHead head;
  bool has_location = false;
  bool has_transfer_coding = false;
  std::optional<std::uint64_t> stated_length;

  bool final_answer = false;
  Stop stop = Stop::None;

  void start_block(int status) {
    head = AnswerHead{};
    head.status = status;
    has_location = false;
    has_transfer_coding = false;
    stated_length.reset();
  }

  void take_header(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || line.front() == ' ' || line.front() == '\t') return;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim_whitespace(line.substr(colon + 1));
    const auto keep_first = [&](std::optional<std::string>& field) {
      if (!field) field.emplace(value);
    };
    if (equals_ignoring_case(name, "etag")) {
      keep_first(head.etag);
    } else if (equals_ignoring_case(name, "last-modified")) {
      keep_first(head.last_modified);
    } else if (equals_ignoring_case(name, "content-range")) {
      keep_first(head.content_range);
    } else if (equals_ignoring_case(name, "content-length")) {
      if (!stated_length) stated_length = parse_length(value);
    } else if (equals_ignoring_case(name, "transfer-encoding")) {
      has_transfer_coding = true;
    } else if (equals_ignoring_case(name, "location")) {
      has_location = has_location || !value.empty();
    }
  }

  // The end of a header block. True when the transfer goes on.
  bool end_block() {
    if (head.status >= 100 && head.status < 200) return true;  // interim answer
    // libcurl follows every 3xx that names a Location; its body is skipped
    // and the next answer's head follows.
    if (head.status >= 300 && head.status < 400 && has_location) return true;
    final_answer = true;
    if (!has_transfer_coding) head.content_length = stated_length;
    if (!handler.on_answer(head)) {
      stop = Stop::Handler;
      return false;
    }
    if (cancel.cancelled()) {
      stop = Stop::Cancelled;
      return false;
    }
    return true;
  }
};

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer.last_activity = transfer.clock.now();
  if (transfer.final_answer) return length;  // trailers of a chunked body
  try {
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
      transfer.start_block(http_status_of(line));
    } else if (trim_whitespace(line).empty()) {
      if (!transfer.end_block()) return 0;
    } else {
      transfer.take_header(line);
    }
  } catch (const std::bad_alloc&) {
    transfer.stop = Transfer::Stop::OutOfMemory;
    return 0;
  }
  return length;
}

std::size_t on_body_piece(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer.last_activity = transfer.clock.now();
  if (!transfer.final_answer) return length;  // never ours: libcurl skips redirect bodies
  try {
    const std::span piece(reinterpret_cast<const std::uint8_t*>(data), length);
    if (!transfer.handler.on_body(piece)) {
      transfer.stop = Transfer::Stop::Handler;
      return CURL_WRITEFUNC_ERROR;
    }
  } catch (const std::bad_alloc&) {
    transfer.stop = Transfer::Stop::OutOfMemory;
    return CURL_WRITEFUNC_ERROR;
  }
  if (transfer.cancel.cancelled()) {
    transfer.stop = Transfer::Stop::Cancelled;
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

TransferOutcome failed(const Transfer& transfer, std::string error, bool ended_short = false) {
  TransferOutcome outcome;
  outcome.kind = transfer.final_answer ? TransferOutcome::Kind::BodyFailed : TransferOutcome::Kind::SendFailed;
  outcome.error = std::move(error);
  outcome.ended_short = ended_short && transfer.final_answer;
  return outcome;
}

TransferOutcome send_failed(std::string error) {
  return TransferOutcome{TransferOutcome::Kind::SendFailed, std::move(error), false};
}

}  // namespace

struct HttpClient::State {
  // The easy handle is removed from the multi handle after every transfer,
  // so either may be cleaned up first.
  CurlEasy easy;
  CurlMulti multi;
  milliseconds timeout{};
  Clock* clock = nullptr;
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
};

HttpClient::HttpClient(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Clock& HttpClient::clock() const noexcept { return *state_->clock; }

Result<HttpClient> build_http_client(const HttpClientOptions& options) {
  const auto failure = [](std::string_view text) {
    return fail(ErrorCode::FetchFailed, fmt::format("http client: {}", text));
  };
  try {
    if (const CURLcode init = ensure_curl_initialised(); init != CURLE_OK) return failure(curl_error_text(init));

    auto state = std::make_unique<HttpClient::State>();
    state->timeout = options.timeout;
    state->clock = options.clock != nullptr ? options.clock : &system_clock();
    state->easy.reset(curl_easy_init());
    state->multi.reset(curl_multi_init());
    if (!state->easy || !state->multi) return failure("libcurl could not create its handles");

    CURL* easy = state->easy.get();
    CURLcode code = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
      if (code == CURLE_OK) code = curl_easy_setopt(easy, option, value);
    };
    set(CURLOPT_ERRORBUFFER, state->error_buffer.data());
    // Worker threads: no signals for timeouts.
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_PROTOCOLS_STR, kAllowedSchemes);
    set(CURLOPT_REDIR_PROTOCOLS_STR, kAllowedSchemes);
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // The connection (TCP and TLS) is one of the waits for an answer; the
    // rest are watched by the transfer loop.
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.timeout.count()));
    set(CURLOPT_BUFFERSIZE, kBodyPieceBytes);
    // A proxy's answers to CONNECT are not the server's answers.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HEADERFUNCTION, &on_header_line);
    set(CURLOPT_WRITEFUNCTION, &on_body_piece);
    if (code != CURLE_OK) return failure(curl_error_text(code));
    return HttpClient(std::move(state));
  } catch (const std::bad_alloc&) {
    return failure("out of memory");
  }
}

TransferOutcome HttpClient::get(std::string_view url, std::span<const std::string> headers,
                                AnswerHandler& handler, const CancelToken& cancel) {
  State& state = *state_;
  CURL* easy = state.easy.get();
  CURLM* multi = state.multi.get();

  // libcurl reads the URL as a C string: a NUL byte would silently shorten it.
  if (url.find('\0') != std::string_view::npos) return send_failed(curl_error_text(CURLE_URL_MALFORMAT));

  Transfer transfer(handler, cancel, *state.clock);
  CurlSlist header_list;
  try {
    for (const std::string& header : headers) {
      curl_slist* longer = curl_slist_append(header_list.get(), header.c_str());
      if (longer == nullptr) return TransferOutcome{TransferOutcome::Kind::OutOfMemory, {}, false};
      (void)header_list.release();
      header_list.reset(longer);
    }
    const std::string url_text(url);
    state.error_buffer[0] = '\0';
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    if (const CURLcode code = curl_easy_setopt(easy, CURLOPT_URL, url_text.c_str()); code != CURLE_OK) {
      return send_failed(curl_error_text(code));
    }
  } catch (const std::bad_alloc&) {
    return TransferOutcome{TransferOutcome::Kind::OutOfMemory, {}, false};
  }

  if (const CURLMcode added = curl_multi_add_handle(multi, easy); added != CURLM_OK) {
    return send_failed(curl_error_text(added));
  }

  std::optional<CURLcode> finished;
  std::optional<CURLMcode> multi_failure;
  bool timed_out = false;
  for (;;) {
    int running = 0;
    if (const CURLMcode performed = curl_multi_perform(multi, &running); performed != CURLM_OK) {
      multi_failure = performed;
      break;
    }
    if (running == 0) {
      int queued = 0;
      while (const CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) finished = message->data.result;
      }
      if (!finished) finished = CURLE_OK;
      break;
    }
    if (cancel.cancelled()) {
      transfer.stop = Transfer::Stop::Cancelled;
      break;
    }
    const auto idle = state.clock->now() - transfer.last_activity;
    if (idle >= state.timeout) {
      timed_out = true;
      break;
    }
    const auto left = std::chrono::duration_cast<milliseconds>(state.timeout - idle);
    const auto slice = std::clamp(left, milliseconds(1), kPollSlice);
    if (const CURLMcode polled = curl_multi_poll(multi, nullptr, 0, static_cast<int>(slice.count()), nullptr);
        polled != CURLM_OK) {
      multi_failure = polled;
      break;
    }
  }
  // Removing a transfer that has not finished abandons it and closes its
  // connection; a finished one leaves its connection for the next call.
  curl_multi_remove_handle(multi, easy);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);

  try {
    switch (transfer.stop) {
      case Transfer::Stop::Handler: return TransferOutcome{TransferOutcome::Kind::Stopped, {}, false};
      case Transfer::Stop::Cancelled: return TransferOutcome{TransferOutcome::Kind::Cancelled, {}, false};
      case Transfer::Stop::OutOfMemory: return TransferOutcome{TransferOutcome::Kind::OutOfMemory, {}, false};
      case Transfer::Stop::None: break;
    }
    if (timed_out) {
      const std::string wait = transfer.final_answer
                                   ? fmt::format("no data for {} ms", state.timeout.count())
                                   : fmt::format("no answer within {} ms", state.timeout.count());
      const std::array<std::string_view, 1> causes{wait};
      return failed(transfer, error_text_with_causes(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT), causes));
    }
    if (multi_failure) return failed(transfer, curl_error_text(*multi_failure));
    if (*finished != CURLE_OK) {
      return failed(transfer, curl_error_text(*finished, state.error_buffer.data()),
                    *finished == CURLE_PARTIAL_FILE);
    }
    if (!transfer.final_answer) return send_failed("the server's answer ended without a final answer");
    return TransferOutcome{TransferOutcome::Kind::Complete, {}, false};
  } catch (const std::bad_alloc&) {
    return TransferOutcome{TransferOutcome::Kind::OutOfMemory, {}, false};
  }
}

}  // namespace mirelon::core
