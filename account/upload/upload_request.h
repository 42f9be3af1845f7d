#pragma once
// The one HTTPS PUT of an upload, run on its upload thread: libcurl over
// OpenSSL with the downloads' conventions (HTTP/1.1, the system's
// certificates, proxies from the environment, no signals, the multi
// interface with a clock of our own).
//
// The body streams from the ChunkReader: libcurl pulls it, and where no
// chunk is queued yet the transfer pauses instead of blocking inside
// libcurl (which would stop every time-out); a push, the end of the
// channel or an abort wakes the loop. No redirect is followed: a 3xx is a
// result like any status. The request ends when the final answer's head
// has arrived (its body is never read), when it fails, or when neither a
// body byte went out nor an answer byte came in for the stall limit.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "account/upload/chunk_reader.h"
#include "core/base/clock.h"
#include "core/base/result.h"
#include "core/fetch/curl_handles.h"

namespace mirelon::account {

inline constexpr std::chrono::milliseconds kUploadConnectLimit = std::chrono::seconds(20);
// No body byte out and no answer byte in for this long ends the request; a
// slow but steady upload never meets it, however long it takes.
inline constexpr std::chrono::milliseconds kUploadStallLimit = std::chrono::seconds(30);
inline constexpr std::chrono::seconds kUploadKeepAliveIdle{30};

// How the upload threads make their requests.
struct UploadTransport {
  // Measures the stall limit; null is the system clock.
  std::shared_ptr<core::Clock> clock{};
  std::chrono::milliseconds connect_limit = kUploadConnectLimit;
  std::chrono::milliseconds stall_limit = kUploadStallLimit;
  // Tests only (the program never sets them): a CA file trusted besides the
  // system's, and libcurl "host:port:address" entries that send a name to
  // a loopback server.
  std::string ca_file{};
  std::vector<std::string> resolve{};
};

// The HTTP status of the answer, whatever it is, or why no answer came.
using UploadResult = core::Result<std::uint16_t>;

struct UploadJob {
  // Checked by parse_upload_url.
  core::CurlUrl url;
  std::string content_type;
  std::uint64_t size = 0;
};

// The upload thread; blocks for the whole request. What cannot stand in
// the request is never sent: a content type with a byte outside tab and
// 0x20-0x7E, or a size above the largest signed 64-bit value, ends it at
// once, unconnected. Failure texts never hold the URL's path, query or
// user information. Throws only what the clock throws, and std::bad_alloc.
UploadResult run_upload(UploadJob job, ChunkReader& body, const UploadTransport& transport);

}  // namespace mirelon::account
