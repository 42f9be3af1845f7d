/*
 * Runs the scripted server. A LoopbackAcceptor hands each connection to serve_connection on its
 * own thread, which reads request heads in a keep-alive loop and answers each through send_answer.
 * Routes, the request log and the stall counters live in State under one mutex, and one condition
 * variable wakes both the test thread waiting on stalls and the connection threads waiting for a
 * release or shutdown. The test can change routes at any time; each request sees its route as it
 * stands when take_answer locks the mutex. Destruction raises stopping before the acceptor shuts
 * sockets and joins, so stalled threads can return.
 */
#include "tests/support/http/http_server.h"

#include <signal.h>

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

#include "core/fetch/ascii_case.h"
#include "tests/support/http/answer_writer.h"
#include "tests/support/http/loopback_listener.h"
#include "tests/support/http/request_head.h"
#include "tests/support/http/socket_stream.h"

namespace mirelon::test {
namespace {

// A request head longer than this ends the connection.
constexpr std::size_t kMaxHeadBytes = 65536;
// Bytes asked of the socket per read while a head accumulates.
constexpr std::size_t kReadBytes = 16384;
constexpr std::string_view kWho = "test http server";

}  // namespace

struct HttpServer::State {
  // A route picks its answer in this order: the front of queued (consumed), else standing, else
  // Answer::file(). The file is shared, so a plan already made keeps its body alive after
  // then_serve replaces it.
  struct Route {
    std::shared_ptr<const HttpFile> file;
    std::optional<Answer> standing;
    std::deque<Answer> queued;
  };

  Options options;
  SslCtxPtr tls;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  std::map<std::string, Route, std::less<>> routes;
  std::vector<HttpRequest> log;
  std::size_t stalls = 0;
  // Bumped by release_stalls; a stall ends once this differs from the value it read on entry, so a
  // release frees the stalls begun before it and not later ones.
  std::uint64_t release_generation = 0;
  // Last: its threads use everything above.
  std::unique_ptr<LoopbackAcceptor> acceptor;

  void serve_connection(int fd, std::uint64_t number);
  // Logs the request and picks its answer; the file is the route's file as
  // it is at this moment.
  std::pair<Answer, std::shared_ptr<const HttpFile>> take_answer(const HttpRequest& request);
  // False when the connection must end after this answer.
  bool send_answer(SocketStream& stream, const HttpRequest& request);
  void stall();
};

void HttpServer::State::serve_connection(int fd, std::uint64_t number) {
  {
    SocketStream stream(fd, tls.get());
    if (stream.handshake()) {
      std::string pending;
      char buffer[kReadBytes];
      for (;;) {
        std::size_t head_end;
        // Reads until a blank line ends the head, the peer closes, or more than kMaxHeadBytes are
        // pending; bytes past the head stay in pending for the next request on the connection.
        while ((head_end = pending.find("\r\n\r\n")) == std::string::npos && pending.size() <= kMaxHeadBytes) {
          const std::size_t n = stream.read_some(buffer, sizeof buffer);
          if (n == 0) break;
          pending.append(buffer, n);
        }
        // No complete head: end of stream or an oversized head ends the connection.
        if (head_end == std::string::npos) break;
        // The parser gets the head with the last header's CRLF but not the blank line; erase then
        // drops the head and its four-byte terminator.
        std::optional<HttpRequest> request = parse_request_head(std::string_view(pending).substr(0, head_end + 2));
        pending.erase(0, head_end + 4);
        if (!request) break;
        request->connection = number;
        if (!send_answer(stream, *request)) break;
        // "Connection: close", in any letter case, ends keep-alive after the answer has gone out.
        const std::optional<std::string> connection = request->header("connection");
        if (connection && core::equals_ignoring_case(*connection, "close")) break;
      }
    }
  }
}

// The request is logged and waiters woken before the route is looked up, so requests to unknown
// paths are logged and answered 404 with no file.
std::pair<Answer, std::shared_ptr<const HttpFile>> HttpServer::State::take_answer(const HttpRequest& request) {
  std::lock_guard lock(mutex);
  log.push_back(request);
  changed.notify_all();
  const auto found = routes.find(request.path);
  if (found == routes.end()) return {Answer::status(404), nullptr};
  Route& route = found->second;
  // Nothing scripted: serve the route's file.
  Answer answer = Answer::file();
  if (!route.queued.empty()) {
    answer = std::move(route.queued.front());
    route.queued.pop_front();
  } else if (route.standing) {
    // The standing answer is copied, so it serves every later request until replaced.
    answer = *route.standing;
  }
  return {std::move(answer), route.file};
}

bool HttpServer::State::send_answer(SocketStream& stream, const HttpRequest& request) {
  // Named, not a structured binding: clang 14 (the fuzz build's compiler)
  // cannot capture bindings in a lambda.
  auto taken = take_answer(request);
  Answer& answer = taken.first;
  const std::shared_ptr<const HttpFile>& file = taken.second;
  // finish switches the route to next_file after the answer is written but before any stall, so a
  // client that reconnects during the stall already gets the new file.
  const auto finish = [&] {
    if (answer.next_file != nullptr) {
      std::lock_guard lock(mutex);
      routes[request.path].file = answer.next_file;
    }
  };
  // Silent writes nothing: the thread stalls, then the connection ends.
  if (answer.kind == Answer::Kind::Silent) {
    finish();
    stall();
    return false;
  }

  const ResponsePlan plan = plan_response(request, answer, std::move(file));
  std::string_view body = plan.body();
  const bool cut = answer.cut != Answer::Cut::None;
  // Cut answers send at most cut_after body bytes: a 100-byte body with close_after(40) sends 40;
  // a cut_after above the size sends all of it and still ends the connection.
  if (cut) body = body.substr(0, std::min(answer.cut_after, body.size()));
  bool sent = stream.write_all(plan.head);
  // The body goes as one chunk; an empty body sends no chunk, since a zero-size chunk would read
  // as the end.
  if (plan.chunked && !body.empty()) {
    sent = sent && stream.write_all(chunk_start(body.size())) && stream.write_all(body) && stream.write_all("\r\n");
  } else {
    sent = sent && stream.write_all(body);
  }
  // A cut chunked body omits the last chunk, so the client sees the body end early.
  if (plan.chunked && !cut) sent = sent && stream.write_all(kLastChunk);
  finish();
  if (answer.cut == Answer::Cut::Stall) stall();
  // Any cut or write failure ends the connection.
  return sent && !cut;
}

// Counts the stall and wakes wait_for_stalls before waiting; the generation is read under the same
// lock, so any release_stalls after this point frees the thread.
void HttpServer::State::stall() {
  std::unique_lock lock(mutex);
  ++stalls;
  changed.notify_all();
  const std::uint64_t generation = release_generation;
  changed.wait(lock, [&] { return stopping || release_generation != generation; });
}

HttpServer::HttpServer() : HttpServer(Options{}) {}

HttpServer::HttpServer(Options options) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.options = options;
  if (options.tls) {
    // OpenSSL writes to the socket with write(): a client that hangs up
    // mid-answer must not kill the test process.
    ::signal(SIGPIPE, SIG_IGN);
    // Without an identity nothing can be served over TLS, so the process aborts.
    s.tls = make_self_signed_server_context();
    if (s.tls == nullptr) give_up(kWho, "cannot make a self-signed TLS identity");
  }
  // Made last, after options and tls are set, because connection threads start at once and read
  // them.
  s.acceptor = std::make_unique<LoopbackAcceptor>(
      kWho, [&s](int fd, std::uint64_t number) { s.serve_connection(fd, number); });
}

// stopping is raised before the acceptor stops, so stalled threads leave their wait; stop joins
// every thread and could not finish while they waited.
HttpServer::~HttpServer() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
    s.changed.notify_all();
  }
  s.acceptor->stop();
}

std::uint16_t HttpServer::port() const { return state_->acceptor->port(); }

std::string HttpServer::url(std::string_view path_and_query) const {
  // Always the IPv4 loopback literal, with the scheme chosen by the tls option.
  return fmt::format("{}://127.0.0.1:{}{}", state_->options.tls ? "https" : "http", port(), path_and_query);
}

// The file is wrapped before the lock is taken; plans in flight keep the old file alive.
void HttpServer::serve(std::string path, HttpFile file) {
  auto shared = std::make_shared<const HttpFile>(std::move(file));
  std::lock_guard lock(state_->mutex);
  state_->routes[std::move(path)].file = std::move(shared);
}

void HttpServer::answer_always(std::string path, Answer answer) {
  std::lock_guard lock(state_->mutex);
  state_->routes[std::move(path)].standing = std::move(answer);
}

// Appends after anything already queued rather than replacing it.
void HttpServer::answer_next(std::string path, std::vector<Answer> answers) {
  std::lock_guard lock(state_->mutex);
  auto& queued = state_->routes[std::move(path)].queued;
  for (Answer& answer : answers) queued.push_back(std::move(answer));
}

// A copy of the log, taken under the lock.
std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

std::size_t HttpServer::request_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->log.size();
}

// Compares paths without the query, so "/a?x=1" and "/a" both count for "/a".
std::size_t HttpServer::request_count(std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(std::count_if(state_->log.begin(), state_->log.end(),
                                                [&](const HttpRequest& r) { return r.path == path; }));
}

std::size_t HttpServer::connection_count() const { return state_->acceptor->accepted(); }

std::size_t HttpServer::stall_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->stalls;
}

// Waits with no time limit on the total ever counted, which release_stalls never lowers.
void HttpServer::wait_for_stalls(std::size_t n) const {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->stalls >= n; });
}

// Only the generation changes; stalls counted so far stay counted.
void HttpServer::release_stalls() {
  std::lock_guard lock(state_->mutex);
  ++state_->release_generation;
  state_->changed.notify_all();
}

}  // namespace mirelon::test
