#include "account/upload/upload_request.h"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <exception>
#include <initializer_list>
#include <limits>
#include <optional>
#include <vector>

#include "account/upload/tcp_send_state.h"
#include "core/fetch/error_text.h"
#include "core/fetch/status_line.h"

namespace mirelon::account {
namespace {

using std::chrono::milliseconds;

// How long the loop waits in libcurl's poll at most before it looks at the
// clock again.
constexpr milliseconds kPollSlice{50};
// libcurl takes the body in pieces of this size (its default is 64 KiB).
constexpr long kUploadBufferBytes = 512 * 1024;
constexpr const char* kAllowedSchemes = "https";

// A header value may hold tabs and visible ASCII only: a CR or LF would
// start a header line of the page's choosing.
bool can_stand_in_header(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

// A connection socket of the request, with what its peer had acknowledged
// at the last look.
struct WatchedSocket {
  curl_socket_t fd = CURL_SOCKET_BAD;
  std::uint64_t acknowledged = 0;
};

// What the loop and libcurl's callbacks share; lives on run_upload's stack
// (declared before the handles, which may close sockets as they go), used
// by its thread only.
struct Transfer {
  Transfer(ChunkReader& body_, core::Clock& clock_, const std::function<void(const UploadMotion&)>& on_motion_)
      : body(body_), clock(clock_), moved_at(clock_.now()), on_motion(on_motion_) {}

  // Takes the higher counts of `seen`; any that grew dates the request's
  // last move now. Bytes newly written wait for their acknowledgment.
  void note(const UploadMotion& seen) {
    const bool wrote = seen.body_written > motion.body_written;
    const bool answered = seen.answer_received > motion.answer_received;
    const bool acknowledged = seen.acknowledged > motion.acknowledged;
    if (!wrote && !answered && !acknowledged) return;
    moved_at = clock.now();
    if (wrote) {
      motion.body_written = seen.body_written;
      motion.drained = false;
    }
    if (answered) motion.answer_received = seen.answer_received;
    if (acknowledged) {
      motion.acknowledged = seen.acknowledged;
      motion.drained = seen.drained;
    }
    if (on_motion) on_motion(motion);
  }

  ChunkReader& body;
  core::Clock& clock;
  // The start, then each time the request moved: a byte acknowledged or
  // written, an answer byte or header line in.
  core::Clock::time_point moved_at;
  UploadMotion motion;
  const std::function<void(const UploadMotion&)>& on_motion;
  // Open from libcurl's socket-options call to its close-socket call (two
  // at most while IPv6 and IPv4 race to connect).
  std::vector<WatchedSocket> sockets;
  bool paused = false;
  bool ended_short = false;
  int block_status = 0;
  std::optional<std::uint16_t> status;
  // An exception inside a callback, thrown again once libcurl is left.
  std::exception_ptr failure;
};

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  try {
    const ChunkReader::Read read =
        transfer.body.read({reinterpret_cast<std::uint8_t*>(buffer), size * count});
    switch (read.kind) {
      case ChunkReader::Read::Kind::Bytes:
        return read.count;
      case ChunkReader::Read::Kind::Waiting:
        transfer.paused = true;
        return CURL_READFUNC_PAUSE;
      case ChunkReader::Read::Kind::Ended:
        if (transfer.body.handed() == transfer.body.size()) return 0;
        transfer.ended_short = true;
        return CURL_READFUNC_ABORT;
    }
  } catch (...) {
    transfer.failure = std::current_exception();
  }
  return CURL_READFUNC_ABORT;
}

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  try {
    transfer.moved_at = transfer.clock.now();
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
      transfer.block_status = core::http_status_of(line);
    } else if (line == "\r\n" || line == "\n") {
      // An interim answer (100 Continue) is followed by the real one.
      if (transfer.block_status >= 200 && transfer.block_status <= 999) {
        transfer.status = static_cast<std::uint16_t>(transfer.block_status);
        return 0;  // the head is all we want: the transfer ends here
      }
    }
    return length;
  } catch (...) {
    transfer.failure = std::current_exception();
    return 0;
  }
}

// libcurl's own counts of the body written and the answer received.
int on_transfer_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t written) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  try {
    UploadMotion seen = transfer.motion;
    seen.body_written = static_cast<std::uint64_t>(std::max<curl_off_t>(written, 0));
    seen.answer_received = static_cast<std::uint64_t>(std::max<curl_off_t>(received, 0));
    transfer.note(seen);
    return 0;
  } catch (...) {
    transfer.failure = std::current_exception();
    return 1;  // ends the transfer
  }
}

// Every connection socket libcurl opens for the request is watched until
// libcurl closes it (CURLINFO_ACTIVESOCKET names none while a transfer
// runs).
int on_socket_open(void* user, curl_socket_t fd, curlsocktype purpose) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
  try {
    transfer.sockets.push_back({fd, 0});
    return CURL_SOCKOPT_OK;
  } catch (...) {
    transfer.failure = std::current_exception();
    return CURL_SOCKOPT_ERROR;
  }
}

// Forgotten before it is closed: its number may be handed out again at once.
int on_socket_close(void* user, curl_socket_t fd) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  std::erase_if(transfer.sockets, [fd](const WatchedSocket& socket) { return socket.fd == fd; });
  return ::close(fd);
}

// What the connection's peer has acknowledged: bytes that really left, as
// they leave, whatever libcurl and the socket still hold back. The counts
// of all the request's sockets add up.
void note_acknowledged(Transfer& transfer) {
  UploadMotion seen = transfer.motion;
  bool drained = true;
  for (WatchedSocket& socket : transfer.sockets) {
    const std::optional<TcpSendState> state = tcp_send_state(socket.fd);
    if (!state) continue;
    if (state->acknowledged > socket.acknowledged) {
      seen.acknowledged += state->acknowledged - socket.acknowledged;
      socket.acknowledged = state->acknowledged;
    }
    drained = drained && state->drained;
  }
  seen.drained = drained;
  transfer.note(seen);
}

// The answer's body is never read; this only keeps libcurl from writing it
// to standard output should any arrive before the head ends the transfer.
std::size_t on_body_piece(char*, std::size_t size, std::size_t count, void*) noexcept { return size * count; }

std::string limit_text(milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

// The parts of the URL that may carry secrets (a signature in the query, a
// user and password), as libcurl would write them into a message.
std::vector<std::string> secret_parts(CURLU* url) {
  std::vector<std::string> parts;
  const auto take = [&](CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, 0) == CURLUE_OK && raw != nullptr) {
      std::string text(raw);
      curl_free(raw);
      if (text.size() > 1) parts.push_back(std::move(text));
    }
  };
  take(CURLUPART_URL);
  take(CURLUPART_PATH);
  take(CURLUPART_QUERY);
  take(CURLUPART_USER);
  take(CURLUPART_PASSWORD);
  take(CURLUPART_OPTIONS);
  // The longest first: the whole URL before the pieces it contains.
  std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return parts;
}

std::string without_secrets(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
      text.erase(at, secret.size());
    }
  }
  return text;
}

// `lines` appended to `list`; throws std::bad_alloc when libcurl cannot.
void append_lines(core::CurlSlist& list, std::initializer_list<std::string> lines) {
  for (const std::string& line : lines) {
    curl_slist* longer = curl_slist_append(list.get(), line.c_str());
    if (longer == nullptr) throw std::bad_alloc();
    (void)list.release();
    list.reset(longer);
  }
}

// What the request is made of, kept alive while it runs.
struct RequestParts {
  core::CurlSlist headers;
  core::CurlSlist resolve;
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
};

CURLcode set_request_options(CURL* easy, const UploadJob& job, const UploadTransport& transport,
                             Transfer& transfer, RequestParts& parts) {
  // An empty type still goes out, as an empty header ("Name;" in libcurl's
  // spelling); "Expect:" drops the 100-continue round trip libcurl would add.
  append_lines(parts.headers,
               {job.content_type.empty() ? std::string("Content-Type;") : "Content-Type: " + job.content_type,
                std::string("Expect:")});
  for (const std::string& entry : transport.resolve) append_lines(parts.resolve, {entry});

  CURLcode code = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_ERRORBUFFER, parts.error_buffer.data());
  // A worker thread: no signals for time-outs.
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_PROTOCOLS_STR, kAllowedSchemes);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  // The parse that begin checked is the one the request goes to.
  set(CURLOPT_CURLU, job.url.get());
  set(CURLOPT_UPLOAD, 1L);
  set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(job.size));
  set(CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
  set(CURLOPT_READFUNCTION, &on_read);
  set(CURLOPT_READDATA, &transfer);
  set(CURLOPT_SOCKOPTFUNCTION, &on_socket_open);
  set(CURLOPT_SOCKOPTDATA, &transfer);
  set(CURLOPT_CLOSESOCKETFUNCTION, &on_socket_close);
  set(CURLOPT_CLOSESOCKETDATA, &transfer);
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &on_transfer_progress);
  set(CURLOPT_XFERINFODATA, &transfer);
  set(CURLOPT_HEADERFUNCTION, &on_header_line);
  set(CURLOPT_HEADERDATA, &transfer);
  set(CURLOPT_WRITEFUNCTION, &on_body_piece);
  set(CURLOPT_HTTPHEADER, parts.headers.get());
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // A proxy's answer to CONNECT is not the storage service's answer.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(transport.connect_limit.count()));
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_TCP_KEEPIDLE, static_cast<long>(kUploadKeepAliveIdle.count()));
  if (!transport.ca_file.empty()) set(CURLOPT_CAINFO, transport.ca_file.c_str());
  if (parts.resolve != nullptr) set(CURLOPT_RESOLVE, parts.resolve.get());
  return code;
}

// How the transfer loop ended, when no answer's head did.
struct LoopEnd {
  std::optional<CURLcode> finished;
  std::optional<CURLMcode> multi_failure;
  bool stalled = false;
};

// Runs the transfer until libcurl is done with it, it fails, or the stall
// limit passes. A paused body resumes as soon as a chunk or the end of the
// channel is there.
LoopEnd drive_transfer(CURLM* multi, CURL* easy, Transfer& transfer, milliseconds stall_limit) {
  LoopEnd end;
  for (;;) {
    int running = 0;
    const CURLMcode performed = curl_multi_perform(multi, &running);
    if (transfer.failure) std::rethrow_exception(transfer.failure);
    if (performed != CURLM_OK) {
      end.multi_failure = performed;
      return end;
    }
    note_acknowledged(transfer);
    if (running == 0) {
      int left = 0;
      while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) end.finished = message->data.result;
      }
      return end;
    }
    if (transfer.paused && transfer.body.ready()) {
      transfer.paused = false;
      // May call on_read at once.
      const CURLcode resumed = curl_easy_pause(easy, CURLPAUSE_CONT);
      if (transfer.failure) std::rethrow_exception(transfer.failure);
      if (resumed != CURLE_OK) {
        end.finished = resumed;
        return end;
      }
      continue;
    }
    const auto idle = transfer.clock.now() - transfer.moved_at;
    if (idle >= stall_limit) {
      end.stalled = true;
      return end;
    }
    const auto slice =
        std::clamp(std::chrono::duration_cast<milliseconds>(stall_limit - idle), milliseconds(1), kPollSlice);
    if (const CURLMcode polled = curl_multi_poll(multi, nullptr, 0, static_cast<int>(slice.count()), nullptr);
        polled != CURLM_OK) {
      end.multi_failure = polled;
      return end;
    }
  }
}

}  // namespace

UploadResult run_upload(UploadJob job, ChunkReader& body, const UploadTransport& transport) {
  core::Clock& clock = transport.clock != nullptr ? *transport.clock : core::system_clock();
  Transfer transfer(body, clock, transport.on_motion);

  if (!can_stand_in_header(job.content_type)) {
    return core::fail(std::string("the upload's content type holds a byte that cannot be sent in a header"));
  }
  if (job.size > static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max())) {
    return core::fail(fmt::format("the upload's size of {} bytes is too large to send", job.size));
  }

  const auto client_failed = [](std::string_view text) { return core::fail(fmt::format("upload client: {}", text)); };
  if (const CURLcode init = core::ensure_curl_initialised(); init != CURLE_OK) {
    return client_failed(core::curl_error_text(init));
  }
  const core::CurlEasy easy_handle(curl_easy_init());
  const core::CurlMulti multi_handle(curl_multi_init());
  if (easy_handle == nullptr || multi_handle == nullptr) return client_failed("libcurl could not create its handles");
  CURL* easy = easy_handle.get();
  CURLM* multi = multi_handle.get();
  RequestParts parts;
  if (const CURLcode set = set_request_options(easy, job, transport, transfer, parts); set != CURLE_OK) {
    return client_failed(core::curl_error_text(set));
  }

  // Every push and the end of the channel wake the loop out of its poll.
  // Cleared before the multi handle goes: no push can reach it afterwards.
  body.chunks().set_waker([multi] { curl_multi_wakeup(multi); });
  struct ClearWaker {
    ChunkReader& body;
    ~ClearWaker() { body.chunks().set_waker({}); }
  } clear_waker{body};

  if (const CURLMcode added = curl_multi_add_handle(multi, easy); added != CURLM_OK) {
    return client_failed(core::curl_error_text(added));
  }
  LoopEnd end;
  {
    struct RemoveHandle {
      CURLM* multi;
      CURL* easy;
      ~RemoveHandle() { curl_multi_remove_handle(multi, easy); }
    } remove_handle{multi, easy};
    end = drive_transfer(multi, easy, transfer, transport.stall_limit);
  }

  if (transfer.status) return *transfer.status;
  if (end.stalled) {
    const std::string cause = "nothing sent or received for " + limit_text(transport.stall_limit);
    const std::array<std::string_view, 1> causes{cause};
    return core::fail(core::error_text_with_causes(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT), causes));
  }
  if (transfer.ended_short) {
    return core::fail(fmt::format("the upload's body ended after {} of {} bytes", body.handed(), body.size()));
  }
  const std::vector<std::string> secrets = secret_parts(job.url.get());
  if (end.multi_failure) return core::fail(without_secrets(core::curl_error_text(*end.multi_failure), secrets));
  if (end.finished && *end.finished != CURLE_OK) {
    return core::fail(without_secrets(core::curl_error_text(*end.finished, parts.error_buffer.data()), secrets));
  }
  return core::fail(std::string("the server's answer ended without a status"));
}

}  // namespace mirelon::account
