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
// has arrived (its body is never read), when it fails, or when it has not
// moved for the stall limit: no byte acknowledged by the peer, none more
// written by libcurl, none of the answer in. Bytes taken from the body do
// not count: they may wait in libcurl's buffer for minutes on a slow link.

#include <chrono>
#include <cstdint>
#include <functional>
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

// What a request has been seen to move so far, each count the highest seen.
struct UploadMotion {
  // Body bytes libcurl has written to the connection (TLS takes them a
  // whole buffer at a time).
  std::uint64_t body_written = 0;
  // Bytes of the answer's body that came in.
  std::uint64_t answer_received = 0;
  // Bytes the server (or a proxy) has acknowledged, the TLS handshake and
  // the request's head included.
  std::uint64_t acknowledged = 0;
  // At the last look, everything written had been acknowledged.
  bool drained = false;
};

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
  // Tests only: told on the upload thread each time the request is seen to
  // move, once the stall limit runs anew from that moment.
  std::function<void(const UploadMotion&)> on_motion{};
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
