/*
 * Builds the bytes of one scripted answer as a ResponsePlan: a status line and headers, plus a
 * window (start, length) into either the route's file or a short text body. plan_response
 * dispatches on the answer kind. Status and redirect answers are built at once, while the file
 * kinds parse the Range header, check If-Range against the file's validators, and choose 200, 206
 * or 416. The Content-Length or chunked Transfer-Encoding line is formatted last from the chosen
 * length, so the head describes the body window the caller sends.
 */
#include "tests/support/http/answer_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>

namespace mirelon::test {
namespace {

// Unknown codes get the generic reason "Status", so any scripted number still yields a well-formed
// status line.
std::string_view reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Accepts only a non-empty, all-digit string that fits size_t: "12" gives 12, while "", "12a",
// "-3" or an overflowing number give none, and that makes the whole Range header count as absent.
std::optional<std::size_t> parse_number(std::string_view text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The range as asked: start is the first byte, and an absent last means up to the end of the file.
struct AskedRange {
  std::size_t start = 0;
  std::optional<std::size_t> last;  // inclusive
};

// A single "bytes=N-" or "bytes=N-M"; anything else is no range at all.
std::optional<AskedRange> asked_range(const HttpRequest& request) {
  // Traces: "bytes=10-19" gives start 10, last 19; "bytes=10-" leaves last open; "bytes=-5" fails
  // on the empty start; "bytes=20-10" is rejected; "bytes=0-1,5-6" fails because "1,5-6" is not a
  // number.
  const std::optional<std::string> value = request.header("range");
  if (!value || !value->starts_with("bytes=")) return std::nullopt;
  const std::string_view spec = std::string_view(*value).substr(6);
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto start = parse_number(spec.substr(0, dash));
  if (!start) return std::nullopt;
  AskedRange range{*start, std::nullopt};
  // Only text after the dash is parsed; an empty tail keeps last open.
  if (dash + 1 < spec.size()) {
    range.last = parse_number(spec.substr(dash + 1));
    if (!range.last || *range.last < range.start) return std::nullopt;
  }
  return range;
}

// If-Range names the file as it is now: its strong ETag, or its date.
bool if_range_matches(const HttpRequest& request, const HttpFile& file) {
  // Without an If-Range header there is no condition, so the range is honoured; a weak ETag
  // (starting "W/") never matches.
  const std::optional<std::string> validator = request.header("if-range");
  if (!validator) return true;
  if (file.etag && !file.etag->starts_with("W/") && *validator == *file.etag) return true;
  return file.last_modified && *validator == *file.last_modified;
}

std::string file_headers(const HttpFile& file) {
  // Every file answer advertises byte ranges, whatever the request asked.
  std::string headers = "Accept-Ranges: bytes\r\n";
  if (file.etag) headers += fmt::format("ETag: {}\r\n", *file.etag);
  if (file.last_modified) headers += fmt::format("Last-Modified: {}\r\n", *file.last_modified);
  return headers;
}

// Must run after body_length is set, since the Content-Length line reads it.
std::string length_header(const ResponsePlan& plan) {
  return plan.chunked ? std::string("Transfer-Encoding: chunked\r\n")
                      : fmt::format("Content-Length: {}\r\n", plan.body_length);
}

// The body is e.g. "404 Not Found\n" (14 bytes); its length is stored before the head is formatted
// so Content-Length matches, and extra_headers go before Content-Type, as the 416 Content-Range
// does.
ResponsePlan text_answer(int status, std::string extra_headers = {}) {
  ResponsePlan plan;
  plan.text = fmt::format("{} {}\n", status, reason(status));
  plan.body_length = plan.text.size();
  plan.head = fmt::format("HTTP/1.1 {} {}\r\n{}Content-Type: text/plain\r\n{}\r\n", status, reason(status),
                          extra_headers, length_header(plan));
  return plan;
}

}  // namespace

ResponsePlan plan_response(const HttpRequest& request, const Answer& answer, std::shared_ptr<const HttpFile> file) {
  switch (answer.kind) {
    case Answer::Kind::Status: return text_answer(answer.status_code);
    case Answer::Kind::Redirect: {
      ResponsePlan plan;
      plan.head = fmt::format("HTTP/1.1 {} {}\r\nLocation: {}\r\nContent-Length: 0\r\n\r\n", answer.status_code,
                              reason(answer.status_code), answer.location);
      return plan;
    }
    case Answer::Kind::Silent: return {};
    case Answer::Kind::File:
    case Answer::Kind::WholeFile:
    case Answer::Kind::Partial: break;
  }
  // File kinds on a route with no file answer a plain-text 404.
  if (file == nullptr) return text_answer(404);

  const std::size_t size = file->body.size();
  // With stated_length false, the Content-Range total is "*" and the body goes chunked.
  const std::string total = file->stated_length ? std::to_string(size) : "*";
  const std::optional<AskedRange> range = asked_range(request);
  ResponsePlan plan;
  plan.file = file;
  plan.chunked = !file->stated_length;
  int status = 200;
  std::string content_range;

  if (answer.kind == Answer::Kind::Partial) {
    status = 206;
    // Partial ignores If-Range and the asked end. It starts at the asked start clamped to the file
    // size and sends at most partial_length bytes, so kRest means the rest. Example: size 100,
    // "bytes=40-", length 30 gives bytes 40 to 69; a start past the end gives an empty body.
    plan.body_start = std::min(range ? range->start : 0, size);
    plan.body_length = std::min(answer.partial_length, size - plan.body_start);
    if (answer.content_range) content_range = fmt::format("Content-Range: {}\r\n", *answer.content_range);
  } else if (answer.kind == Answer::Kind::File && range && if_range_matches(request, *file)) {
    if (range->start >= size) {
      return text_answer(416, fmt::format("Content-Range: bytes */{}\r\n", size));
    }
    status = 206;
    plan.body_start = range->start;
    // The end is clamped to the last byte: size 100 and "bytes=90-200" give last 99, length 10 and
    // "Content-Range: bytes 90-99/100".
    const std::size_t last = std::min(range->last.value_or(size - 1), size - 1);
    plan.body_length = last + 1 - range->start;
    content_range = fmt::format("Content-Range: bytes {}-{}/{}\r\n", range->start, last, total);
  } else {
    // No range, an If-Range that does not match, or WholeFile: the whole body with 200.
    plan.body_length = size;
  }
  plan.head = fmt::format("HTTP/1.1 {} {}\r\n{}{}{}\r\n", status, reason(status), file_headers(*file), content_range,
                          length_header(plan));
  return plan;
}

// Chunk sizes are lowercase hex: 255 gives "ff\r\n".
std::string chunk_start(std::size_t size) { return fmt::format("{:x}\r\n", size); }

}  // namespace mirelon::test
