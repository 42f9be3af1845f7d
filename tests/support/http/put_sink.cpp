/*
 * Runs a TLS upload sink that serves one request per connection, reads its body as the scripted
 * SinkAnswer says and records progress in a shared log. The constructor makes a server identity
 * from a TestCertificateAuthority, writes the authority's certificate to a temporary file a client
 * can trust, and starts a LoopbackAcceptor whose threads run serve. serve can hold a connection
 * before its handshake; serve_request then reads the head, logs the request, takes the next queued
 * or the standing answer, and reads the body at that answer's pace, answering before or after it.
 * One mutex and condition variable carry every update; release bumps a generation that ends holds,
 * and the wait_for methods wait on the log for up to 60 seconds.
 */
#include "tests/support/http/put_sink.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "tests/support/http/loopback_listener.h"
#include "tests/support/http/request_head.h"
#include "tests/support/http/socket_stream.h"
#include "tests/support/http/test_ca.h"

namespace mirelon::test {
namespace {

constexpr std::size_t kSinkMaxHeadBytes = 65536;
constexpr std::size_t kSinkReadBytes = 65536;
constexpr std::chrono::seconds kSinkWaitLimit{60};
constexpr std::string_view kSinkWho = "put sink";

// SIGPIPE stays with the writing thread; blocked there, a write to a
// client that went away just fails.
void block_sigpipe_in_this_thread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Every answer has an empty body and closes the connection; the reason phrase is "OK" only for
// 200, and Location appears only when set.
std::string answer_text(const SinkAnswer& answer) {
  std::string text = fmt::format("HTTP/1.1 {} {}\r\nContent-Length: 0\r\nConnection: close\r\n", answer.status,
                                 answer.status == 200 ? "OK" : "Scripted");
  if (!answer.location.empty()) text += "Location: " + answer.location + "\r\n";
  return text + "\r\n";
}

}  // namespace

struct PutSink::State {
  Options options;
  TestCertificateAuthority authority;
  SslCtxPtr tls;
  std::string ca_file;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  // While set, each new connection waits before its TLS handshake, counted in held_handshakes,
  // until release.
  bool holding_handshakes = false;
  std::size_t held_handshakes = 0;
  // Each release bumps this; a hold ends once it differs from the value the hold started from.
  std::uint64_t release_generation = 0;
  std::deque<SinkAnswer> queued;
  SinkAnswer standing;
  std::vector<PutRequest> log;
  // Connections that have finished, whatever their outcome.
  std::size_t ended = 0;
  // Last: its threads use everything above.
  std::unique_ptr<LoopbackAcceptor> acceptor;

  void serve(int fd, std::uint64_t number);
  // Serves one request on an established stream.
  void serve_request(SocketStream& stream, std::uint64_t number);
  // Blocks until a release later than `since` (a release generation), or
  // the sink stops; the caller holds `lock`.
  void hold(std::unique_lock<std::mutex>& lock, std::uint64_t since);
  // Changes one log entry and wakes waiters under the lock; the index stays valid because the log
  // only grows.
  template <class F>
  void update(std::size_t index, F&& change) {
    std::lock_guard lock(mutex);
    change(log[index]);
    changed.notify_all();
  }
  // True when done held before the 60-second limit, false on timeout.
  template <class P>
  bool wait(P&& done) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kSinkWaitLimit, std::forward<P>(done));
  }
};

void PutSink::State::hold(std::unique_lock<std::mutex>& lock, std::uint64_t since) {
  changed.wait(lock, [&] { return stopping || release_generation != since; });
}

void PutSink::State::serve(int fd, std::uint64_t number) {
  block_sigpipe_in_this_thread();
  {
    std::unique_lock lock(mutex);
    // The hold starts from the current generation, so the next release frees it.
    if (holding_handshakes) {
      ++held_handshakes;
      changed.notify_all();
      hold(lock, release_generation);
      --held_handshakes;
    }
  }
  {
    // The stream ends with this scope, before the connection counts as ended.
    SocketStream stream(fd, tls.get());
    if (stream.handshake()) serve_request(stream, number);
  }
  // Marks each log entry of this connection ended and bumps the count that wait_for_ended watches.
  std::lock_guard lock(mutex);
  ++ended;
  for (PutRequest& request : log) {
    if (request.head.connection == number) request.ended = true;
  }
  changed.notify_all();
}

void PutSink::State::serve_request(SocketStream& stream, std::uint64_t number) {
  std::string pending;
  std::vector<char> buffer(kSinkReadBytes);
  std::size_t head_end;
  // Reads until a blank line ends the head, the peer closes, or the head grows past
  // kSinkMaxHeadBytes; any of the last two ends the connection unlogged.
  while ((head_end = pending.find("\r\n\r\n")) == std::string::npos && pending.size() <= kSinkMaxHeadBytes) {
    const std::size_t n = stream.read_some(buffer.data(), buffer.size());
    if (n == 0) return;
    pending.append(buffer.data(), n);
  }
  if (head_end == std::string::npos) return;
  std::optional<HttpRequest> head = parse_request_head(std::string_view(pending).substr(0, head_end + 2));
  if (!head) return;
  head->connection = number;
  pending.erase(0, head_end + 4);
  // A missing Content-Length counts as an empty body.
  const std::uint64_t length = content_length_of(*head).value_or(0);

  std::size_t index = 0;
  SinkAnswer answer;
  // The answer's holds end at the first release after the request arrived.
  std::uint64_t arrived = 0;
  {
    // Logged before any body byte is read, so wait_for_requests sees it early; index is its
    // position in the log.
    std::lock_guard lock(mutex);
    arrived = release_generation;
    index = log.size();
    PutRequest request;
    request.head = std::move(*head);
    log.push_back(std::move(request));
    if (!queued.empty()) {
      answer = std::move(queued.front());
      queued.pop_front();
    } else {
      answer = standing;
    }
    changed.notify_all();
  }
  // answered is recorded only when the answer's bytes were written.
  const auto send_answer = [&] {
    if (stream.write_all(answer_text(answer))) update(index, [&](PutRequest& r) { r.answered = answer.status; });
  };
  // before_body answers before any body byte is read.
  if (answer.before_body) send_answer();

  // The body: bytes already read with the head first, then the socket.
  std::uint64_t got = 0;
  // Splits each read into body bytes up to the stated length and extra bytes past it: with length
  // 10, got 8 and a 5-byte read, 2 count as body and 3 as extra.
  const auto take = [&](const char* data, std::size_t size) {
    const std::size_t body_part = static_cast<std::size_t>(std::min<std::uint64_t>(size, length - got));
    update(index, [&](PutRequest& r) {
      if (options.keep_bodies) r.body.append(data, body_part);
      r.body_bytes += body_part;
      r.extra_bytes += size - body_part;
      r.body_complete = r.body_bytes == length;
    });
    got += body_part;
  };
  // Body bytes that arrived with the head are taken first.
  take(pending.data(), pending.size());
  // A zero-length body is complete at once.
  if (length == 0) update(index, [](PutRequest& r) { r.body_complete = true; });
  std::uint64_t stepped_at = arrived;
  while (got < length) {
    // Stepped reading: each step waits for a release later than the previous one, then reads at
    // most stepped_read_bytes. With length 10, nothing with the head and 4-byte steps, three
    // releases read 4, 4 and 2 bytes and steps_read reaches 3.
    if (answer.stepped_read_bytes > 0) {
      {
        std::unique_lock lock(mutex);
        hold(lock, stepped_at);
        if (stopping) return;
        // The next step needs a release newer than the one that freed this step.
        stepped_at = release_generation;
      }
      const std::uint64_t step_end = std::min<std::uint64_t>(length, got + answer.stepped_read_bytes);
      while (got < step_end) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), step_end - got));
        const std::size_t n = stream.read_some(buffer.data(), want);
        if (n == 0) return;
        take(buffer.data(), n);
      }
      update(index, [](PutRequest& r) { ++r.steps_read; });
      continue;
    }
    // close_after: the connection ends unanswered once that many body bytes are in.
    if (answer.close_after && got >= *answer.close_after) return;
    // stop_reading_after: reading stops and the connection stays open until a release later than
    // the request's arrival (at once if one came already) or shutdown, then ends unanswered.
    if (answer.stop_reading_after && got >= *answer.stop_reading_after) {
      std::unique_lock lock(mutex);
      hold(lock, arrived);
      return;
    }
    // Each read is capped by slow_read_bytes when set and so it never passes close_after or
    // stop_reading_after.
    std::size_t want = buffer.size();
    if (answer.slow_read_bytes > 0) want = std::min(want, answer.slow_read_bytes);
    if (answer.close_after) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *answer.close_after - got));
    if (answer.stop_reading_after) {
      want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *answer.stop_reading_after - got));
    }
    const std::size_t n = stream.read_some(buffer.data(), want);
    if (n == 0) return;
    take(buffer.data(), n);
    // The pause sleeps in real time after each read.
    if (answer.slow_read_pause.count() > 0) std::this_thread::sleep_for(answer.slow_read_pause);
  }
  if (!answer.before_body) {
    // hold_answer keeps the answer back after the whole body until a release later than the
    // request's arrival.
    if (answer.hold_answer) {
      std::unique_lock lock(mutex);
      hold(lock, arrived);
      if (stopping) return;
    }
    send_answer();
  }
  // Whatever the client sends after the stated length, until it closes.
  for (;;) {
    // Extra bytes are logged until the client closes or shutdown ends the read.
    const std::size_t n = stream.read_some(buffer.data(), buffer.size());
    if (n == 0) return;
    take(buffer.data(), n);
  }
}

PutSink::PutSink() : PutSink(Options{}) {}

PutSink::PutSink(Options options) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.options = std::move(options);
  s.tls = s.authority.server_context(s.options.dns_names);
  if (s.tls == nullptr) give_up(kSinkWho, "cannot make a TLS identity");

  // mkstemp makes a unique file; its descriptor is closed and the certificate is written by name,
  // and the destructor unlinks it.
  char path[] = "/tmp/mirelon-put-sink-ca-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) give_up(kSinkWho, "cannot make the CA file");
  ::close(fd);
  s.ca_file = path;
  std::ofstream(s.ca_file) << s.authority.certificate_pem();

  // Created last, since its threads use the identity and options set above.
  s.acceptor = std::make_unique<LoopbackAcceptor>(
      kSinkWho, [&s](int fd, std::uint64_t number) { s.serve(fd, number); }, s.options.tuning);
}

// stopping wakes every hold so waiting threads return and stop can join them.
PutSink::~PutSink() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
    s.changed.notify_all();
  }
  s.acceptor->stop();
  ::unlink(s.ca_file.c_str());
}

std::uint16_t PutSink::port() const { return state_->acceptor->port(); }

std::string PutSink::url(std::string_view host, std::string_view path_and_query) const {
  return fmt::format("https://{}:{}{}", host, port(), path_and_query);
}

std::string PutSink::resolve_entry(std::string_view host) const {
  return fmt::format("{}:{}:127.0.0.1", host, port());
}

const std::string& PutSink::ca_file() const { return state_->ca_file; }

void PutSink::answer_next(SinkAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->queued.push_back(std::move(answer));
}

void PutSink::answer_always(SinkAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->standing = std::move(answer);
}

// Holds only connections accepted afterwards, until the next release.
void PutSink::hold_handshakes() {
  std::lock_guard lock(state_->mutex);
  state_->holding_handshakes = true;
}

// One release clears handshake holding and ends every hold begun before it.
void PutSink::release() {
  std::lock_guard lock(state_->mutex);
  state_->holding_handshakes = false;
  ++state_->release_generation;
  state_->changed.notify_all();
}

std::vector<PutRequest> PutSink::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

std::size_t PutSink::connection_count() const { return state_->acceptor->accepted(); }

// Each wait_for method returns false if its condition is not met within 60 seconds.
bool PutSink::wait_for_held_handshakes(std::size_t count) const {
  return state_->wait([&] { return state_->held_handshakes >= count; });
}

bool PutSink::wait_for_requests(std::size_t count) const {
  return state_->wait([&] { return state_->log.size() >= count; });
}

// request is a log index; until that entry is logged the wait goes on.
bool PutSink::wait_for_body_bytes(std::size_t request, std::uint64_t bytes) const {
  return state_->wait([&] { return state_->log.size() > request && state_->log[request].body_bytes >= bytes; });
}

bool PutSink::wait_for_steps_read(std::size_t request, std::size_t steps) const {
  return state_->wait([&] { return state_->log.size() > request && state_->log[request].steps_read >= steps; });
}

bool PutSink::wait_for_ended(std::size_t count) const {
  return state_->wait([&] { return state_->ended >= count; });
}

}  // namespace mirelon::test
