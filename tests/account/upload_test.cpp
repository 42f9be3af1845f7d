// Uploads against the loopback HTTPS PUT sink: the request as it arrives,
// answers as results, short and long bodies, the stall limit on the fake
// clock (a slow reader behind a narrow link included), aborts, what is
// never sent, and the upload thread's faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "account/upload/upload_registry.h"
#include "core/fetch/ascii_case.h"
#include "tests/support/fake_clock.h"
#include "tests/support/http/put_sink.h"
#include "tests/support/sync_helpers.h"

namespace mirelon::account {
namespace {

using namespace std::chrono_literals;

const std::string kHost = "songs." + std::string(test::kSinkDomain);
// The URL's secrets: none may show in a failure text.
constexpr std::string_view kPathAndQuery = "/u/9f3/song.m4a?X-Sig=s3cr3t-signature";

using test::eventually;

constexpr std::size_t kMiB = 1 << 20;

// What the upload threads were last seen to move, told by the request.
class Motions {
 public:
  void record(const UploadMotion& motion) {
    std::lock_guard lock(mutex_);
    latest_ = motion;
    ++count_;
  }
  UploadMotion latest() const {
    std::lock_guard lock(mutex_);
    return latest_;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  mutable std::mutex mutex_;
  UploadMotion latest_;
  std::size_t count_ = 0;
};

Chunk bytes(std::size_t size, std::uint8_t seed = 1) {
  Chunk chunk(size);
  std::iota(chunk.begin(), chunk.end(), seed);
  return chunk;
}

std::string text_of(const Chunk& chunk) { return std::string(chunk.begin(), chunk.end()); }

struct Uploads {
  explicit Uploads(UploadSettings extra = {}, test::PutSink::Options sink_options = {})
      : sink(std::move(sink_options)), registry(std::string(test::kSinkDomain), settings(std::move(extra))) {}

  UploadSettings settings(UploadSettings extra) {
    extra.transport.clock = clock;
    extra.transport.ca_file = sink.ca_file();
    extra.transport.resolve = {sink.resolve_entry(kHost)};
    extra.transport.on_motion = [this](const UploadMotion& motion) { motions.record(motion); };
    return extra;
  }

  std::uint64_t begin(std::uint64_t size, std::string type = "audio/mp4") {
    core::Result<std::uint64_t> id = registry.begin(sink.url(kHost, kPathAndQuery), std::move(type), size);
    EXPECT_TRUE(id.ok()) << id.error().text;
    return id.ok() ? id.value() : 0;
  }
  void push(std::uint64_t id, Chunk chunk) {
    const core::Status pushed = registry.push_chunk(id, std::move(chunk));
    EXPECT_TRUE(pushed.ok()) << pushed.error().text;
  }
  UploadProgress progress(std::uint64_t id) const {
    core::Result<UploadProgress> progress = registry.progress(id);
    return progress.ok() ? progress.value() : UploadProgress{~0ULL, ~0ULL};
  }
  bool sent_reaches(std::uint64_t id, std::uint64_t sent) const {
    return eventually([&] { return progress(id).sent >= sent; });
  }
  // The first `sent` bytes are taken, written and acknowledged, and the
  // request has seen it: it cannot move again until something else
  // happens, and the stall limit runs from that last move.
  bool settled(std::uint64_t id, std::uint64_t sent) const {
    return sent_reaches(id, sent) && eventually([&] {
             const UploadMotion seen = motions.latest();
             return seen.body_written >= sent && seen.drained;
           });
  }
  bool has_ended(std::uint64_t id) {
    const core::Status pushed = registry.push_chunk(id, Chunk{});
    return !pushed.ok() && pushed.error().text == "the upload has ended";
  }
  // Whether the upload's thread ends without a finish (which would end
  // its body): a push then fails. The empty chunks pushed meanwhile are
  // taken without a byte handed on.
  bool ends_by_itself(std::uint64_t id) {
    return eventually([&] { return has_ended(id); });
  }
  // The finish as the command does it.
  core::Result<std::uint16_t> finish(std::uint64_t id) {
    core::Result<UploadThread> thread = registry.take_for_finish(id);
    if (!thread) return core::fail(std::move(thread).error());
    UploadOutcome outcome = thread.value().join();
    registry.remove(id);
    return upload_outcome_result(std::move(outcome));
  }

  test::PutSink sink;
  std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
  Motions motions;
  UploadRegistry registry;
};

TEST(Upload, SendsTheBodyWholeWithExactlyItsHeaders) {
  Uploads u;
  const std::vector<Chunk> chunks = {bytes(1000, 1), Chunk{}, bytes(70000, 7), bytes(1, 9)};
  const std::uint64_t size = 71001;
  const std::uint64_t id = u.begin(size);
  EXPECT_EQ(u.progress(id), (UploadProgress{0, 0}));
  std::string all;
  for (const Chunk& chunk : chunks) {
    all += text_of(chunk);
    u.push(id, chunk);
  }
  ASSERT_TRUE(u.sent_reaches(id, size));
  EXPECT_TRUE(eventually([&] { return u.progress(id).queued == 0; }));
  EXPECT_EQ(u.finish(id).value(), 200);

  const std::vector<test::PutRequest> requests = u.sink.requests();
  ASSERT_EQ(requests.size(), 1u);
  const test::HttpRequest& head = requests[0].head;
  EXPECT_EQ(head.method, "PUT");
  EXPECT_EQ(head.target, kPathAndQuery);
  EXPECT_EQ(head.version, "HTTP/1.1");
  std::set<std::string> names;
  for (const auto& [name, value] : head.headers) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    names.insert(lower);
  }
  EXPECT_EQ(names, (std::set<std::string>{"host", "accept", "content-type", "content-length"}));
  EXPECT_EQ(head.header("host"), kHost + ":" + std::to_string(u.sink.port()));
  EXPECT_EQ(head.header("accept"), "*/*");
  EXPECT_EQ(head.header("content-type"), "audio/mp4");
  EXPECT_EQ(head.header("content-length"), "71001");
  EXPECT_EQ(requests[0].body, all);
  EXPECT_EQ(requests[0].extra_bytes, 0u);
  // The finish removed the entry.
  EXPECT_EQ(u.registry.progress(id).error().text, "unknown upload");
}

TEST(Upload, AnyStatusIsAResult) {
  const struct {
    test::SinkAnswer answer;
    std::uint16_t status;
  } cases[] = {
      {{.status = 403}, 403},
      {{.status = 503}, 503},
      // No redirect is followed: the song never goes elsewhere.
      {{.status = 307, .location = "https://other." + std::string(test::kSinkDomain) + "/x"}, 307},
      {{.status = 303, .location = "/elsewhere"}, 303},
      // An answer before the body is read ends the request with its status.
      {{.status = 413, .before_body = true}, 413},
      {{.status = 201}, 201},
  };
  Uploads u;
  for (const auto& c : cases) {
    u.sink.answer_next(c.answer);
    const std::uint64_t id = u.begin(3000);
    u.push(id, bytes(3000));
    const core::Result<std::uint16_t> status = u.finish(id);
    ASSERT_TRUE(status.ok()) << status.error().text;
    EXPECT_EQ(status.value(), c.status);
  }
  // One request each: nothing was followed.
  EXPECT_EQ(u.sink.requests().size(), std::size(cases));
  EXPECT_EQ(u.sink.connection_count(), std::size(cases));
}

TEST(Upload, ABodyThatEndsShortFailsNamingBothCounts) {
  Uploads u;
  const std::uint64_t id = u.begin(100);
  u.push(id, bytes(60));
  ASSERT_TRUE(u.sent_reaches(id, 60));
  const core::Result<std::uint16_t> status = u.finish(id);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text, "the upload's body ended after 60 of 100 bytes");
  ASSERT_TRUE(u.sink.wait_for_ended(1));
  EXPECT_EQ(u.sink.requests()[0].body_bytes, 60u);
  EXPECT_FALSE(u.sink.requests()[0].body_complete);
  EXPECT_EQ(u.sink.requests()[0].answered, 0);
}

TEST(Upload, NothingBeyondTheSizeIsSent) {
  Uploads u;
  const std::uint64_t id = u.begin(10);
  u.push(id, bytes(4, 1));
  u.push(id, bytes(20, 5));
  u.push(id, bytes(5, 100));
  EXPECT_EQ(u.finish(id).value(), 200);
  ASSERT_TRUE(u.sink.wait_for_ended(1));
  const test::PutRequest request = u.sink.requests()[0];
  EXPECT_EQ(request.body, text_of(bytes(4, 1)) + text_of(bytes(6, 5)));
  EXPECT_EQ(request.extra_bytes, 0u);
}

TEST(Upload, SizeZeroCompletesUnfed) {
  Uploads u;
  const std::uint64_t id = u.begin(0);
  ASSERT_TRUE(u.sink.wait_for_ended(1));
  EXPECT_EQ(u.sink.requests()[0].answered, 200);
  EXPECT_EQ(u.sink.requests()[0].head.header("content-length"), "0");
  EXPECT_EQ(u.finish(id).value(), 200);
}

TEST(Upload, ChunksQueueWhileTheHandshakeIsHeld) {
  Uploads u;
  u.sink.hold_handshakes();
  const std::uint64_t id = u.begin(30);
  ASSERT_TRUE(u.sink.wait_for_held_handshakes(1));
  for (int i = 0; i < 3; ++i) u.push(id, bytes(10, static_cast<std::uint8_t>(i * 10)));
  EXPECT_EQ(u.progress(id), (UploadProgress{0, 3}));
  u.sink.release();
  EXPECT_EQ(u.finish(id).value(), 200);
  EXPECT_EQ(u.sink.requests()[0].body.size(), 30u);
}

TEST(Upload, AStallEndsTheRequestButASlowSteadyUploadGoesOn) {
  // A page that stops pushing: the limit runs from the last byte out.
  {
    Uploads u;
    const std::uint64_t id = u.begin(100);
    u.push(id, bytes(40));
    ASSERT_TRUE(u.settled(id, 40));
    u.clock->advance(kUploadStallLimit - 1ms);
    u.push(id, bytes(20));
    ASSERT_TRUE(u.settled(id, 60));
    u.clock->advance(kUploadStallLimit);
    ASSERT_TRUE(u.ends_by_itself(id));
    const core::Result<std::uint16_t> status = u.finish(id);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().text, "Timeout was reached: nothing sent or received for 30 s");
    ASSERT_TRUE(u.sink.wait_for_ended(1));
    EXPECT_EQ(u.sink.requests()[0].body_bytes, 60u);
  }
  // A server that takes the body and never answers.
  {
    Uploads u;
    u.sink.answer_next({.hold_answer = true});
    const std::uint64_t id = u.begin(50);
    u.push(id, bytes(50));
    ASSERT_TRUE(u.settled(id, 50));
    u.clock->advance(kUploadStallLimit);
    ASSERT_TRUE(u.ends_by_itself(id));
    EXPECT_EQ(u.finish(id).error().text, "Timeout was reached: nothing sent or received for 30 s");
  }
  // Slow and steady, over several stall limits in all, to a server that
  // reads slowly: it completes.
  {
    Uploads u;
    u.sink.answer_next({.slow_read_bytes = 7, .slow_read_pause = 1ms});
    const std::uint64_t id = u.begin(100);
    for (std::uint64_t sent = 20; sent <= 100; sent += 20) {
      u.push(id, bytes(20, static_cast<std::uint8_t>(sent)));
      ASSERT_TRUE(u.settled(id, sent));
      u.clock->advance(25s);
    }
    EXPECT_EQ(u.finish(id).value(), 200);
    EXPECT_TRUE(u.sink.requests()[0].body_complete);
  }
}

// A narrow link to a slow reader: the sink reads 64 KiB per three quarters
// of the stall limit (under 3 KiB/s of the clock), so a piece that libcurl
// has taken from a 1 MiB chunk stays in its buffer for many limits. What
// the sink reads is acknowledged as it reads, and that keeps the upload
// alive for six limits; then either the rest goes at once, or the sink
// reads no more and the limit ends the upload.
TEST(Upload, ASlowReaderKeepsTheUploadAliveAcrossLimitsAndAStallStillEndsIt) {
  constexpr std::size_t kStep = 64 * 1024;
  const test::PutSink::Options narrow_link{.tuning = {.receive_buffer_bytes = 4096, .segment_bytes = 1400}};
  for (const bool stall : {false, true}) {
    SCOPED_TRACE(stall ? "then a stall" : "then the rest at once");
    Uploads u({}, narrow_link);
    u.sink.answer_next({.stepped_read_bytes = kStep});
    const std::uint64_t id = u.begin(2 * kMiB);
    u.push(id, bytes(kMiB, 1));
    u.push(id, bytes(kMiB, 2));
    // Releases count from the request's arrival.
    ASSERT_TRUE(u.sink.wait_for_requests(1));
    for (std::size_t step = 1; step <= 8; ++step) {
      u.sink.release();
      ASSERT_TRUE(u.sink.wait_for_steps_read(0, step));
      // The step is more than the link holds: the request sees new bytes
      // acknowledged since the clock last moved, unless it gave up.
      const std::uint64_t read = u.sink.requests()[0].body_bytes;
      bool ended = false;
      ASSERT_TRUE(eventually([&] {
        ended = u.has_ended(id);
        return ended || u.motions.latest().acknowledged >= read;
      }));
      ASSERT_FALSE(ended) << "the upload ended after step " << step << ": " << u.finish(id).error().text;
      u.clock->advance(kUploadStallLimit * 3 / 4);
    }
    if (!stall) {
      ASSERT_TRUE(eventually([&] {
        u.sink.release();
        return u.sink.requests()[0].body_complete;
      }));
      EXPECT_EQ(u.finish(id).value(), 200);
      continue;
    }
    // Whatever still fits in the link is acknowledged, then nothing moves:
    // a limit later, the upload is over.
    bool ended = false;
    for (int limits = 0; limits < 100 && !ended; ++limits) {
      const std::size_t moves = u.motions.count();
      u.clock->advance(kUploadStallLimit);
      ASSERT_TRUE(eventually([&] {
        ended = u.has_ended(id);
        return ended || u.motions.count() > moves;
      }));
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(u.finish(id).error().text, "Timeout was reached: nothing sent or received for 30 s");
    EXPECT_FALSE(u.sink.requests()[0].body_complete);
  }
}

TEST(Upload, AnAbortLetsTheThreadTakeWhatWasQueuedAndEnd) {
  // Mid-body: the queued chunks go out, the body ends short, the
  // connection ends without waiting for more.
  {
    Uploads u;
    u.sink.hold_handshakes();
    const std::uint64_t id = u.begin(100);
    ASSERT_TRUE(u.sink.wait_for_held_handshakes(1));
    u.push(id, bytes(30));
    u.push(id, bytes(20));
    u.registry.abort(id);
    EXPECT_EQ(u.registry.progress(id).error().text, "unknown upload");
    EXPECT_EQ(u.registry.push_chunk(id, bytes(1)).error().text, "unknown upload");
    u.sink.release();
    ASSERT_TRUE(u.sink.wait_for_ended(1));
    EXPECT_EQ(u.sink.requests()[0].body_bytes, 50u);
    EXPECT_FALSE(u.sink.requests()[0].body_complete);
  }
  // After the last byte: the request completes all the same.
  {
    Uploads u;
    u.sink.hold_handshakes();
    const std::uint64_t id = u.begin(50);
    ASSERT_TRUE(u.sink.wait_for_held_handshakes(1));
    u.push(id, bytes(50));
    u.registry.abort(id);
    u.sink.release();
    ASSERT_TRUE(u.sink.wait_for_ended(1));
    EXPECT_TRUE(u.sink.requests()[0].body_complete);
    EXPECT_EQ(u.sink.requests()[0].answered, 200);
  }
  // Paused for want of chunks when the abort comes: woken, it ends.
  {
    Uploads u;
    const std::uint64_t id = u.begin(100);
    u.push(id, bytes(10));
    ASSERT_TRUE(u.sent_reaches(id, 10));
    u.registry.abort(id);
    ASSERT_TRUE(u.sink.wait_for_ended(1));
    EXPECT_EQ(u.sink.requests()[0].body_bytes, 10u);
  }
}

TEST(Upload, WhatCannotStandInTheRequestIsNeverSent) {
  const struct {
    std::string type;
    std::uint64_t size;
    std::string text;
  } cases[] = {
      {"audio/mp4\r\nX-Injected: 1", 10, "the upload's content type holds a byte that cannot be sent in a header"},
      {"audio/mp4\n", 10, "the upload's content type holds a byte that cannot be sent in a header"},
      {std::string("audio\0mp4", 9), 10, "the upload's content type holds a byte that cannot be sent in a header"},
      {"audio/\xC3\xA9", 10, "the upload's content type holds a byte that cannot be sent in a header"},
      {"audio/mp4", 9223372036854775808ULL, "the upload's size of 9223372036854775808 bytes is too large to send"},
      {"audio/mp4", ~0ULL, "the upload's size of 18446744073709551615 bytes is too large to send"},
  };
  Uploads u;
  for (const auto& c : cases) {
    const std::uint64_t id = u.begin(c.size, c.type);
    const core::Result<std::uint16_t> status = u.finish(id);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().text, c.text);
  }
  EXPECT_EQ(u.sink.connection_count(), 0u);
  // A tab and every visible byte are fine, and so is an empty type.
  for (const std::string type : {"audio/mp4;\tcodecs=\"mp4a.40.2\"", ""}) {
    const std::uint64_t id = u.begin(1, type);
    u.push(id, bytes(1));
    EXPECT_EQ(u.finish(id).value(), 200);
  }
  const std::vector<test::PutRequest> requests = u.sink.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].head.header("content-type"), "audio/mp4;\tcodecs=\"mp4a.40.2\"");
  EXPECT_EQ(requests[1].head.header("content-type"), "");
}

TEST(Upload, FailuresNeverShowTheUrlsSecrets) {
  // No server at all: a connection failure. And a server that closes
  // mid-body.
  Uploads u;
  u.sink.answer_next({.close_after = 10});
  const std::uint64_t closing = u.begin(100);
  u.push(closing, bytes(100));
  const core::Result<std::uint16_t> closed = u.finish(closing);
  ASSERT_FALSE(closed.ok());

  UploadSettings refused;
  refused.transport.resolve = {kHost + ":1:127.0.0.1"};
  refused.transport.clock = u.clock;
  UploadRegistry nowhere(std::string(test::kSinkDomain), refused);
  const core::Result<std::uint64_t> id =
      nowhere.begin("https://user:pw@" + kHost + ":1" + std::string(kPathAndQuery), "a/b", 1);
  ASSERT_TRUE(id.ok()) << id.error().text;
  core::Result<UploadThread> thread = nowhere.take_for_finish(id.value());
  const core::Result<std::uint16_t> unreachable = upload_outcome_result(thread.value().join());
  ASSERT_FALSE(unreachable.ok());

  for (const std::string& text : {closed.error().text, unreachable.error().text}) {
    EXPECT_FALSE(text.empty());
    for (const std::string_view secret : {"s3cr3t", "X-Sig", "song.m4a", "user", "pw@"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
  }
}

// A clock that throws once armed: the upload thread's first look at the
// time then fails inside the thread.
class ThrowingClock final : public core::Clock {
 public:
  time_point now() const override { throw std::runtime_error("the clock broke"); }
  void sleep_for(duration) override {}
};

TEST(Upload, TheThreadsFaults) {
  // An exception at the thread's top: "the upload thread panicked".
  {
    UploadSettings settings;
    settings.transport.clock = std::make_shared<ThrowingClock>();
    UploadRegistry registry(std::string(test::kSinkDomain), settings);
    const std::uint64_t id = registry.begin("https://" + kHost + "/x", "a/b", 1).value();
    core::Result<UploadThread> thread = registry.take_for_finish(id);
    EXPECT_EQ(upload_outcome_result(thread.value().join()).error().text, "the upload thread panicked");
  }
  // No thread: an error in the form of the other thread-start texts, no
  // entry kept, no id used up.
  {
    UploadSettings settings;
    settings.start_thread = [](shell::UniqueTask) -> std::thread {
      throw std::system_error(EAGAIN, std::generic_category());
    };
    UploadRegistry registry(std::string(test::kSinkDomain), settings);
    const core::Result<std::uint64_t> id = registry.begin("https://" + kHost + "/x", "a/b", 1);
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error().text, "could not start the upload thread: Resource temporarily unavailable (os error 11)");
    EXPECT_EQ(registry.progress(1).error().text, "unknown upload");
  }
}

TEST(ChunkReader, HandsChunksInOrderUpToTheSize) {
  auto counters = std::make_shared<UploadCounters>();
  auto [sender, receiver] = make_chunk_channel();
  ChunkReader reader(std::move(receiver), counters, 7);
  std::uint8_t buffer[4];
  EXPECT_EQ(reader.read(buffer).kind, ChunkReader::Read::Kind::Waiting);
  EXPECT_FALSE(reader.ready());
  for (const Chunk& chunk : {bytes(3, 1), Chunk{}, bytes(6, 10)}) {
    ++counters->queued;
    ASSERT_TRUE(sender.send(chunk));
  }
  EXPECT_TRUE(reader.ready());
  const struct {
    ChunkReader::Read::Kind kind;
    std::size_t count;
    UploadProgress after;
  } steps[] = {
      {ChunkReader::Read::Kind::Bytes, 3, {3, 2}},
      // The empty chunk is used up at once; then no more than the size.
      {ChunkReader::Read::Kind::Bytes, 4, {7, 0}},
      {ChunkReader::Read::Kind::Ended, 0, {7, 0}},
  };
  for (const auto& step : steps) {
    const ChunkReader::Read read = reader.read(buffer);
    EXPECT_EQ(read.kind, step.kind);
    EXPECT_EQ(read.count, step.count);
    EXPECT_EQ(counters->snapshot(), step.after);
  }
  // Once the receiver is gone, sends fail.
  { ChunkReader gone = std::move(reader); }
  EXPECT_FALSE(sender.send(bytes(1)));
}

}  // namespace
}  // namespace mirelon::account
