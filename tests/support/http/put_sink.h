#pragma once
// A loopback HTTPS server that takes PUT requests, for the upload tests and
// benchmark. Its certificate names the storage test domain and is signed
// by a certificate authority made at start, whose certificate it writes to
// a file (the client's CA file); clients reach it through a resolve entry
// ("host:port:127.0.0.1"). One request per connection, each on a thread of
// its own; the answer closes the connection.
//
// Answers are scripted: a status after the whole body or at once after the
// head, a server that holds before answering, stops reading after N body
// bytes, reads slowly, reads one step per release, or closes after N body
// bytes; the TLS handshake can be held too. The sink can stand for a narrow
// link: a small window and small segments. Every request is logged as it arrives and as its body comes
// in. Holds end when the test releases them or the sink goes.
//
// Its threads block SIGPIPE for themselves only: a client that hangs up
// mid-answer ends nothing, and the process's own handling is left alone.
//
//   test::PutSink sink;
//   sink.answer_next({.status = 403});
//   ... PUT to sink.url("songs.storage.mirelon.test", "/a.m4a") with
//       CAINFO sink.ca_file() and RESOLVE sink.resolve_entry(...) ...
//   sink.wait_for_ended(1);
//   EXPECT_EQ(sink.requests()[0].body, bytes);
//   EXPECT_EQ(sink.requests()[0].head.header("content-type"), "audio/mp4");

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/http/http_server.h"
#include "tests/support/http/loopback_listener.h"

namespace mirelon::test {

inline constexpr std::string_view kSinkDomain = "storage.mirelon.test";

struct SinkAnswer {
  int status = 200;
  // Sent as the Location header (for a 3xx).
  std::string location{};
  // Answer at once after the head, then read the body away, in place of
  // answering after it.
  bool before_body = false;
  // After the body, wait for a release (one after the request arrived)
  // before answering.
  bool hold_answer = false;
  // Stop reading once this many body bytes arrived; wait for a release
  // (one after the request arrived), then close without an answer.
  std::optional<std::uint64_t> stop_reading_after{};
  // Close without an answer once this many body bytes arrived.
  std::optional<std::uint64_t> close_after{};
  // Read the body this many bytes at a time with this pause between reads.
  std::size_t slow_read_bytes = 0;
  std::chrono::milliseconds slow_read_pause{0};
  // Read the body in steps of this many bytes (the last may be shorter),
  // each after a release of its own; several releases before a step let
  // only that step go.
  std::size_t stepped_read_bytes = 0;
};

// One request as the sink read it, updated while its body comes in.
struct PutRequest {
  HttpRequest head;                 // its connection's number included
  std::string body;                 // empty unless the sink keeps bodies
  std::uint64_t body_bytes = 0;     // up to the stated length
  std::uint64_t extra_bytes = 0;    // beyond it, before the connection ended
  bool body_complete = false;       // all of the stated length arrived
  std::size_t steps_read = 0;       // steps of a stepped read done
  int answered = 0;                 // the status sent, 0 for none
  bool ended = false;               // the connection is over
};

class PutSink {
 public:
  struct Options {
    std::vector<std::string> dns_names{std::string("*.") + std::string(kSinkDomain)};
    // Off for the benchmark: only counts are kept.
    bool keep_bodies = true;
    // The listener's receive buffer and segment size (0: the system's):
    // small ones make a narrow link, on which the client's system holds
    // little of what it sends and acknowledgments come as the sink reads.
    ListenerTuning tuning{};
  };

  // Listens at once; aborts the process if it cannot.
  PutSink();
  explicit PutSink(Options options);
  // Releases every hold, ends every connection and joins every thread.
  ~PutSink();
  PutSink(const PutSink&) = delete;
  PutSink& operator=(const PutSink&) = delete;

  std::uint16_t port() const;
  // "https://{host}:{port}{path}".
  std::string url(std::string_view host, std::string_view path_and_query) const;
  // "{host}:{port}:127.0.0.1", as CURLOPT_RESOLVE and curl --resolve take it.
  std::string resolve_entry(std::string_view host) const;
  // The PEM file of the authority that signed the sink's certificate.
  const std::string& ca_file() const;

  // Test thread, any time. The next requests' answers, one each; then the
  // standing answer (200 after the body unless set).
  void answer_next(SinkAnswer answer);
  void answer_always(SinkAnswer answer);
  // New connections wait before their TLS handshake until released.
  void hold_handshakes();
  // Ends the holds of every request that has arrived and of every
  // handshake held; handshakes are no longer held.
  void release();

  std::vector<PutRequest> requests() const;
  std::size_t connection_count() const;

  // Block until the condition holds; false after the test wait limit.
  bool wait_for_held_handshakes(std::size_t count) const;
  bool wait_for_requests(std::size_t count) const;
  bool wait_for_body_bytes(std::size_t request, std::uint64_t bytes) const;
  bool wait_for_steps_read(std::size_t request, std::size_t steps) const;
  // Connections (with or without a request) that are over.
  bool wait_for_ended(std::size_t count) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace mirelon::test
