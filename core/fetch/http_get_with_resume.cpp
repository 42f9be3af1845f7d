#include "core/fetch/http_get_with_resume.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <new>
#include <optional>
#include <string>

#include "core/base/diagnostics.h"
#include "core/base/text.h"
#include "core/fetch/content_range.h"
#include "core/fetch/url_display.h"
#include "core/fetch/validators.h"

namespace mirelon::core {
namespace {

Failure<Error> fetch_failed(std::string text) { return fail(ErrorCode::FetchFailed, std::move(text)); }

using std::chrono::milliseconds;

constexpr int kSendAttempts = 3;
constexpr int kMaxResumes = 3;
// After the first and the second failed send.
constexpr std::array<milliseconds, kSendAttempts - 1> kSendWaits{milliseconds(500), milliseconds(1500)};
// Before the first, second and third resume.
constexpr std::array<milliseconds, kMaxResumes> kResumeWaits{milliseconds(500), milliseconds(1500),
                                                             milliseconds(3000)};
constexpr milliseconds kWaitSlice{50};
// A stated length reserves the body at once, up to this much, so a stem of
// up to 128 MiB arrives without a single reallocation.
constexpr std::uint64_t kMaxReserveBytes = 134217728;

// Sleeps `wait` in slices, looking at the token before each. False when it
// was raised.
bool wait_unless_cancelled(Clock& clock, milliseconds wait, const CancelToken& cancel) {
  while (wait > milliseconds::zero()) {
    if (cancel.cancelled()) return false;
    const milliseconds slice = std::min(wait, kWaitSlice);
    clock.sleep_for(slice);
    wait -= slice;
  }
  return true;
}

// The state of one download, and the judge of each final answer as it
// arrives.
class Download final : public AnswerHandler {
 public:
  Bytes body;
  // The body's length when the current request was sent.
  std::uint64_t resume_offset = 0;
  std::optional<std::string> validator;
  std::optional<std::uint64_t> expected_total;
  int resumes = 0;
  std::string last_failure;
  // Why on_answer ended the transfer.
  std::string refusal;

  std::vector<std::string> request_headers() const {
    std::vector<std::string> headers{"Accept-Encoding: identity"};
    if (resume_offset > 0) {
      headers.push_back(fmt::format("Range: bytes={}-", resume_offset));
      // libcurl drops a header written "Name:" with nothing after it; "Name;"
      // sends it with an empty value.
      if (validator) headers.push_back(validator->empty() ? "If-Range;" : "If-Range: " + *validator);
    }
    return headers;
  }

  bool on_answer(const AnswerHead& head) override {
    if (resume_offset == 0) {
      if (head.status < 200 || head.status > 299) return refuse(fmt::format("HTTP {}", head.status));
      take_validators(head);
      if (expected_total) body.reserve(static_cast<std::size_t>(std::min(*expected_total, kMaxReserveBytes)));
      return true;
    }
    if (head.status == 200) {
      // The server sends the whole file again (the file changed, or it
      // ignores ranges): start over, keeping the memory.
      body.clear();
      take_validators(head);
      return true;
    }
    if (head.status == 206) {
      auto total = check_content_range(head.content_range, resume_offset, expected_total);
      if (!total) return refuse(total.error().text);
      if (!expected_total) expected_total = *total;
      return true;
    }
    return refuse(fmt::format("HTTP {} on resume", head.status));
  }

  bool on_body(std::span<const std::uint8_t> piece) override {
    body.insert(body.end(), piece.begin(), piece.end());
    return true;
  }

  bool is_short() const { return expected_total && body.size() < *expected_total; }

  std::string ended_short_text() const {
    return fmt::format("the body ended after {} of {} bytes", body.size(), *expected_total);
  }

 private:
  void take_validators(const AnswerHead& head) {
    validator = resume_validator(head);
    expected_total = head.content_length;
  }

  bool refuse(std::string text) {
    refusal = std::move(text);
    return false;
  }
};

Result<Bytes> download(HttpClient& client, std::string_view url, const CancelToken& cancel) {
  Download d;
  for (;;) {
    // One pass: a request, tried up to three times, and its answer's body.
    TransferOutcome outcome;
    for (int attempt = 1;; ++attempt) {
      if (cancel.cancelled()) return fail(cancelled_error());
      outcome = client.get(url, d.request_headers(), d, cancel);
      if (outcome.kind != TransferOutcome::Kind::SendFailed) break;
      if (attempt == kSendAttempts) {
        return fetch_failed(
            fmt::format("GET failed{}: {}", fmt::format(" (after {} attempts)", kSendAttempts), outcome.error));
      }
      if (!wait_unless_cancelled(client.clock(), kSendWaits[attempt - 1], cancel)) {
        return fail(cancelled_error());
      }
    }

    switch (outcome.kind) {
      case TransferOutcome::Kind::Cancelled: return fail(cancelled_error());
      case TransferOutcome::Kind::OutOfMemory: return fetch_failed(kFetchOutOfMemoryText);
      case TransferOutcome::Kind::Stopped: return fetch_failed(std::move(d.refusal));
      case TransferOutcome::Kind::Complete:
        if (!d.is_short()) {
          if (d.resumes > 0) {
            diagnostic(fmt::format("[native-audio] fetch resumed {}x: {}", d.resumes,
                                   escape_for_log(url_for_display(url))));
          }
          return std::move(d.body);
        }
        d.last_failure = d.ended_short_text();
        break;
      case TransferOutcome::Kind::BodyFailed:
        d.last_failure = outcome.ended_short && d.is_short() ? d.ended_short_text() : std::move(outcome.error);
        break;
      case TransferOutcome::Kind::SendFailed: break;  // left the attempts loop above
    }

    // The body stalled: resume from what arrived, or give up.
    if (d.resumes == kMaxResumes) {
      const std::string total = d.expected_total ? std::to_string(*d.expected_total) : "?";
      return fetch_failed(fmt::format("read stalled or failed (after {} attempts, {} of {} bytes): {}",
                                      d.resumes + 1, d.body.size(), total, d.last_failure));
    }
    ++d.resumes;
    if (!wait_unless_cancelled(client.clock(), kResumeWaits[d.resumes - 1], cancel)) {
      return fail(cancelled_error());
    }
    // An empty body makes the next pass a first request again.
    d.resume_offset = d.body.size();
  }
}

}  // namespace

Result<Bytes> http_get_with_resume(HttpClient& client, std::string_view url, const CancelToken& cancel) {
  try {
    return download(client, url, cancel);
  } catch (const std::bad_alloc&) {
    return fetch_failed(kFetchOutOfMemoryText);
  }
}

}  // namespace mirelon::core
