// The five upload commands through the dispatcher on the headless shell,
// with a real upload registry on the test domain sending to the loopback
// PUT sink: ids, progress, the lifecycle of an upload (running, finishing,
// gone) and the finish's answers.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "commands/desktop/desktop_states.h"
#include "commands/desktop/upload_commands.h"
#include "shell/api/runtime.h"
#include "tests/commands/support/command_harness.h"
#include "tests/support/fake_clock.h"
#include "tests/support/http/put_sink.h"
#include "tests/support/sync_helpers.h"

namespace mirelon::commands {
namespace {

using namespace std::chrono_literals;
using shell::Answer;

const std::string kHost = "songs." + std::string(test::kSinkDomain);

using test::eventually;

// Answers as readable texts: "1", "null", "error: unknown upload".
std::string shown(const Answer& answer) {
  switch (answer.kind) {
    case shell::AnswerKind::Json: return answer.text;
    case shell::AnswerKind::Error: return "error: " + answer.text;
    case shell::AnswerKind::Bytes: return "(bytes)";
  }
  return "?";
}

class ThrowingClock final : public core::Clock {
 public:
  time_point now() const override { throw std::runtime_error("the clock broke"); }
  void sleep_for(duration) override {}
};

// The harness with an upload registry whose requests reach the sink.
struct UploadCommands {
  explicit UploadCommands(std::shared_ptr<core::Clock> clock = std::make_shared<test::FakeClock>()) {
    account::UploadSettings settings;
    settings.transport.clock = std::move(clock);
    settings.transport.ca_file = sink.ca_file();
    settings.transport.resolve = {sink.resolve_entry(kHost)};
    registry = std::make_shared<UploadRegistry>(std::string(test::kSinkDomain), settings);
    h.shell().states().manage(registry);
  }

  std::string begin(std::uint64_t size, std::string url = {}) {
    if (url.empty()) url = sink.url(kHost, "/u/song.m4a?sig=1");
    return shown(
        h.call("desktop_upload_begin", {{"url", url}, {"contentType", "audio/mp4"}, {"size", size}}).answer);
  }
  std::string chunk(std::string id, std::size_t size) {
    return shown(
        h.call_raw("desktop_upload_chunk", shell::Bytes(size, 0x5A), {{"x-upload-id", std::move(id)}}).answer);
  }
  std::string progress(std::uint64_t id) { return shown(h.call("desktop_upload_progress", {{"id", id}}).answer); }
  std::string abort(std::uint64_t id) { return shown(h.call("desktop_upload_abort", {{"id", id}}).answer); }
  std::string finish(std::uint64_t id) { return shown(h.call("desktop_upload_finish", {{"id", id}}).answer); }
  shell::headless::CallId start_finish(std::uint64_t id) {
    return h.start("desktop_upload_finish", shell::Body::json({{"id", id}}));
  }
  std::string answer_of(shell::headless::CallId call) {
    const std::optional<shell::headless::RecordedAnswer> recorded = h.recording().wait_answer(call);
    return recorded ? shown(recorded->answer) : "(no answer)";
  }
  // Once a finish has taken the upload's channel, pushes are refused. The
  // empty chunks pushed until then count in `queued`, never taken.
  bool finishing(std::uint64_t id) {
    return eventually([&] { return chunk(std::to_string(id), 0) == "error: the upload is already finished"; });
  }

  test::PutSink sink;
  test::CommandHarness h{{.engine = false, .data_folder = false}};
  std::shared_ptr<UploadRegistry> registry;
};

TEST(UploadCommands, IdsProgressAndTheWayToTheStatus) {
  UploadCommands u;
  EXPECT_EQ(u.begin(10), "1");
  // Refused URLs use up no id.
  EXPECT_EQ(u.begin(10, "http://" + kHost + "/x"), "error: not an upload URL");
  EXPECT_EQ(u.begin(10, "https://" + std::string(test::kSinkDomain) + "/x"), "error: not an upload URL");
  EXPECT_EQ(u.begin(10, "https://songsstorage.mirelon.test/x"), "error: not an upload URL");
  EXPECT_EQ(u.begin(10), "2");

  EXPECT_EQ(u.progress(1), R"({"sent":0,"queued":0})");
  EXPECT_EQ(u.progress(99), "error: unknown upload");
  // The header's number may carry one plus sign.
  EXPECT_EQ(u.chunk("+1", 4), "null");
  EXPECT_EQ(u.chunk("1", 6), "null");
  EXPECT_TRUE(eventually([&] { return u.progress(1) == R"({"sent":10,"queued":0})"; }));
  EXPECT_EQ(u.chunk("99", 1), "error: unknown upload");
  EXPECT_EQ(u.finish(1), "200");
  // Gone: every command says so, except the abort.
  EXPECT_EQ(u.finish(1), "error: unknown upload");
  EXPECT_EQ(u.chunk("1", 1), "error: unknown upload");
  EXPECT_EQ(u.progress(1), "error: unknown upload");
  EXPECT_EQ(u.abort(1), "null");

  // An abort, twice, and of an id never issued: null each time.
  EXPECT_EQ(u.abort(2), "null");
  EXPECT_EQ(u.abort(2), "null");
  EXPECT_EQ(u.abort(12345), "null");
  EXPECT_EQ(u.chunk("2", 1), "error: unknown upload");
  EXPECT_EQ(u.finish(2), "error: unknown upload");
  EXPECT_EQ(u.finish(777), "error: unknown upload");
}

TEST(UploadCommands, WhileAFinishWaits) {
  UploadCommands u;
  // A second finish and a push find the upload finishing; the first finish
  // answers the status, whatever it is.
  u.sink.answer_next({.status = 403, .hold_answer = true});
  EXPECT_EQ(u.begin(5), "1");
  EXPECT_EQ(u.chunk("1", 5), "null");
  const shell::headless::CallId first = u.start_finish(1);
  ASSERT_TRUE(u.finishing(1));
  EXPECT_EQ(u.finish(1), "error: the upload is already finished");
  ASSERT_TRUE(u.sink.wait_for_requests(1));
  u.sink.release();
  EXPECT_EQ(u.answer_of(first), "403");
  EXPECT_EQ(u.finish(1), "error: unknown upload");

  // An abort while the finish waits: the finish still answers the outcome.
  u.sink.answer_next({.status = 201, .hold_answer = true});
  EXPECT_EQ(u.begin(5), "2");
  EXPECT_EQ(u.chunk("2", 5), "null");
  const shell::headless::CallId second = u.start_finish(2);
  ASSERT_TRUE(u.finishing(2));
  EXPECT_EQ(u.abort(2), "null");
  EXPECT_EQ(u.progress(2), "error: unknown upload");
  ASSERT_TRUE(u.sink.wait_for_requests(2));
  u.sink.release();
  EXPECT_EQ(u.answer_of(second), "201");
}

// The finish's blocking work never runs: a closing run time drops it, or
// it is destroyed unrun. Either way the upload is gone before any answer,
// and a later finish finds it unknown, not "already finished".
TEST(UploadCommands, AFinishWhoseWorkNeverRunsStillRemovesTheUpload) {
  UploadCommands u;
  EXPECT_EQ(u.begin(5), "1");
  EXPECT_EQ(u.begin(5), "2");
  {
    core::Result<BlockingWork> work = desktop_upload_finish(u.registry, 1);
    ASSERT_TRUE(work.ok()) << work.error().text;
    EXPECT_EQ(u.finish(1), "error: the upload is already finished");
    std::optional<std::string> answer;
    std::optional<std::string> progress_at_answer;
    test::Gate busy_until;
    test::Mailbox<int> busy_over;
    {
      // Its only worker busy, the run time still holds the work in its
      // queue when it closes.
      shell::Runtime runtime({.max_workers = 1});
      runtime.spawn_blocking([&] { (void)busy_until.wait(); },
                             [&](shell::JoinOutcome<void>) { busy_over.put(1); });
      runtime.spawn_blocking(std::move(work).value(), [&](shell::JoinOutcome<shell::Answer> outcome) {
        answer = outcome.ok() ? outcome.value().text : outcome.error().text;
        const core::Result<account::UploadProgress> progress = u.registry->progress(1);
        progress_at_answer = progress.ok() ? "known" : progress.error().text;
      });
    }
    busy_until.open();
    ASSERT_TRUE(busy_over.wait_for(1));
    EXPECT_EQ(answer, std::string(shell::kDroppedWorkText));
    EXPECT_EQ(progress_at_answer, "unknown upload");
    EXPECT_EQ(u.finish(1), "error: unknown upload");
  }
  {
    core::Result<BlockingWork> work = desktop_upload_finish(u.registry, 2);
    ASSERT_TRUE(work.ok()) << work.error().text;
    work.value() = BlockingWork();
    EXPECT_EQ(u.finish(2), "error: unknown upload");
  }
}

TEST(UploadCommands, AnUploadWhoseThreadHasEnded) {
  UploadCommands u;
  // The server answers at once: the request is over before any chunk.
  u.sink.answer_next({.status = 200, .before_body = true});
  EXPECT_EQ(u.begin(5), "1");
  ASSERT_TRUE(eventually([&] { return u.chunk("1", 0) == "error: the upload has ended"; }));
  const std::string before = u.progress(1);
  EXPECT_EQ(u.chunk("1", 5), "error: the upload has ended");
  EXPECT_EQ(u.progress(1), before);
  EXPECT_EQ(u.finish(1), "200");
}

TEST(UploadCommands, APanickedThreadAndAShortBody) {
  {
    UploadCommands u(std::make_shared<ThrowingClock>());
    EXPECT_EQ(u.begin(5), "1");
    EXPECT_EQ(u.finish(1), "error: the upload thread panicked");
    EXPECT_EQ(u.progress(1), "error: unknown upload");
  }
  UploadCommands u;
  EXPECT_EQ(u.begin(5), "1");
  EXPECT_EQ(u.chunk("1", 3), "null");
  EXPECT_EQ(u.finish(1), "error: the upload's body ended after 3 of 5 bytes");
}

}  // namespace
}  // namespace mirelon::commands
