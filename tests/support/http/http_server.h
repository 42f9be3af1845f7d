#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 with an ephemeral port, for tests
// and benchmarks of anything that downloads.
//
// Routes are paths (the query is ignored when routing, kept in the log). A
// route serves a file the way a plain file server does (byte ranges,
// If-Range, ETag, Last-Modified), or answers as scripted: a queue of answers
// used one per request, then a standing answer, then the file. Every request
// is logged before it is answered. Each connection runs on its own thread,
// with keep-alive, so a stalled answer never holds up the next request.
//
//   test::HttpServer server;
//   server.serve("/a.m4a", {.body = bytes});
//   server.answer_next("/a.m4a", {test::Answer::file().close_after(100)});
//   ... download server.url("/a.m4a") ...
//   EXPECT_EQ(server.request_count("/a.m4a"), 2);
//
// Stalls end when the test calls release_stalls() or the server is
// destroyed; a client that gives up on a stall simply goes away.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirelon::test {

// A file as a route serves it.
struct HttpFile {
  std::string body{};
  // Header values exactly as sent; none leaves the header out.
  std::optional<std::string> etag = "\"v1\"";
  std::optional<std::string> last_modified{};
  // False: bodies go chunked without Content-Length, and a range answer's
  // Content-Range states its total as "*".
  bool stated_length = true;
};

// One scripted answer: what is answered, and how it ends.
struct Answer {
  static constexpr std::size_t kRest = static_cast<std::size_t>(-1);

  enum class Kind { File, WholeFile, Partial, Status, Redirect, Silent };
  enum class Cut { None, Close, Stall };

  // The route's file: 200, or 206 for a single range "bytes=N-" or
  // "bytes=N-M" whose If-Range (if any) matches; 416 past the end.
  static Answer file() { return Answer{}; }
  // 200 with the whole file, whatever the request asked.
  static Answer whole_file() { return with_kind(Kind::WholeFile); }
  // 206 with `length` bytes from the asked start (0 without a Range) and
  // this Content-Range value; none leaves the header out.
  static Answer partial(std::optional<std::string> content_range, std::size_t length = kRest) {
    Answer a = with_kind(Kind::Partial);
    a.content_range = std::move(content_range);
    a.partial_length = length;
    return a;
  }
  // That status with a short text body.
  static Answer status(int code) {
    Answer a = with_kind(Kind::Status);
    a.status_code = code;
    return a;
  }
  static Answer redirect(int code, std::string location) {
    Answer a = with_kind(Kind::Redirect);
    a.status_code = code;
    a.location = std::move(location);
    return a;
  }
  // Reads the request and sends nothing: a stall before the first byte of
  // the answer. Counts as a stall.
  static Answer silent() { return with_kind(Kind::Silent); }

  // Sends the head and `body_bytes` of the body, then closes the connection.
  Answer& close_after(std::size_t body_bytes) {
    cut = Cut::Close;
    cut_after = body_bytes;
    return *this;
  }
  // Sends the head and `body_bytes` of the body, then waits until released
  // and closes the connection.
  Answer& stall_after(std::size_t body_bytes) {
    cut = Cut::Stall;
    cut_after = body_bytes;
    return *this;
  }
  // Once this answer is sent (before its connection closes), the route
  // serves `next` instead: a file that changed between two requests.
  Answer& then_serve(HttpFile next) {
    next_file = std::make_shared<const HttpFile>(std::move(next));
    return *this;
  }

  Kind kind = Kind::File;
  int status_code = 0;
  std::string location;
  std::optional<std::string> content_range;
  std::size_t partial_length = kRest;
  Cut cut = Cut::None;
  std::size_t cut_after = 0;
  std::shared_ptr<const HttpFile> next_file;

 private:
  static Answer with_kind(Kind kind) {
    Answer a;
    a.kind = kind;
    return a;
  }
};

// One request as the server read it.
struct HttpRequest {
  std::string method;
  std::string target;   // as sent: "/a.m4a?sig=1", or absolute through a proxy
  std::string path;     // the target's path, without query
  std::string version;  // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;
  std::uint64_t connection = 0;  // 1 for the first connection accepted, 2, ...

  // The first header of that name (any letter case), or none.
  std::optional<std::string> header(std::string_view name) const;
};

class HttpServer {
 public:
  struct Options {
    // TLS with a certificate for 127.0.0.1 made and signed by itself at
    // start: a client that checks the system's trust store must refuse it.
    bool tls = false;
  };

  // Listens at once; aborts the process if the loopback socket cannot be
  // made (nothing a test could go on without).
  HttpServer();
  explicit HttpServer(Options options);
  // Releases stalls, ends every connection and joins every thread.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" (or https) followed by `path_and_query`.
  std::string url(std::string_view path_and_query) const;

  // Test thread, any time: the route serves this file from now on.
  void serve(std::string path, HttpFile file);
  // The route answers this way whenever nothing is queued.
  void answer_always(std::string path, Answer answer);
  // The next requests of the route get these answers, one each, in order.
  void answer_next(std::string path, std::vector<Answer> answers);

  std::vector<HttpRequest> requests() const;
  std::size_t request_count() const;
  std::size_t request_count(std::string_view path) const;
  // Connections accepted so far (TLS ones included, handshake or not).
  std::size_t connection_count() const;

  // Answers that have reached their stall so far.
  std::size_t stall_count() const;
  // Blocks until `n` answers in all have reached their stall.
  void wait_for_stalls(std::size_t n) const;
  // Every answer stalled now closes its connection.
  void release_stalls();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// A loopback port that refuses every connection: bound, never listening.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path_and_query) const;

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace mirelon::test
