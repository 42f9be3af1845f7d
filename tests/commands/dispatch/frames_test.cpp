// The synchronous and asynchronous frames: state lookup, a body's failure,
// exceptions, the blocking work on the run time and its failed joins, and
// one answer per call whatever happens.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/dispatch/command_frame.h"
#include "shell/headless/headless_shell.h"
#include "tests/support/sync_helpers.h"

namespace mirelon::commands {

// uses counts how many times a probe body actually ran, so the tests can tell work that ran from
// calls that failed earlier.
struct ProbeState {
  std::atomic<int> uses{0};
};
template <>
struct StateName<ProbeState> {
  static constexpr std::string_view value = "ProbeState";
};

namespace {

using shell::Answer;

using mirelon::test::Gate;

// The fixture's constructor sets this pointer and its destructor clears it. The work lambda in
// async_probe is not tied to a fixture, so it reaches the gate only through this pointer.
Gate* g_gate = nullptr;

// The mode string picks the outcome. "refuse" fails in the body before any work exists, so it
// never counts a use. Every other mode builds BlockingWork that counts a use and then answers,
// fails or throws.
core::Result<BlockingWork> async_probe(std::shared_ptr<ProbeState> state, std::string mode) {
  if (mode == "refuse") return core::fail("the body's own check failed");
  return BlockingWork([state = std::move(state), mode = std::move(mode)]() -> Answer {
    state->uses++;
    if (mode == "throw") throw std::runtime_error("boom");
    if (mode == "bad_alloc") throw std::bad_alloc();
    if (mode == "throw_int") throw 42;
    if (mode == "fail") return answer_error("the work failed");
    if (mode == "bytes") return Answer::raw({1, 2, 3});
    // The worker blocks until the test opens the gate, then falls through to answer "wait".
    if (mode == "wait") g_gate->wait();
    return answer_json(mode);
  });
}

// With NoState no state is looked up, so this probe answers even when nothing is registered.
core::Result<BlockingWork> async_without_state(std::uint64_t value) {
  return BlockingWork([value] { return answer_json(value); });
}

Answer sync_probe(ProbeState& state, std::string mode) {
  state.uses++;
  if (mode == "throw") throw std::runtime_error("boom");
  if (mode == "bad_alloc") throw std::bad_alloc();
  return answer_json(mode);
}

// Test-only entries built with the same templates as the real table: an asynchronous one with a
// prefix, an asynchronous one with an empty prefix, and a synchronous one.
constexpr std::array kProbes = {
    async_command<ProbeState, &async_probe>("async_probe", "probe task failed: ", {"mode"}),
    async_command<NoState, &async_without_state>("async_plain", "", {"value"}),
    sync_command<ProbeState, &sync_probe>("sync_probe", {"mode"}),
};

const CommandEntry* find_probe(std::string_view name) {
  for (const CommandEntry& probe : kProbes) {
    if (probe.name == name) return &probe;
  }
  return nullptr;
}

class Frames : public testing::Test {
 protected:
  // The handler runs a probe's frame for its own names and returns false for any other name,
  // leaving the answer to the shell.
  Frames() {
    g_gate = &gate_;
    shell_.set_handler([this](shell::InvokeRequest& request) {
      const CommandEntry* probe = find_probe(request.command);
      if (probe == nullptr) return false;
      probe->frame(*probe, request, services_);
      return true;
    });
  }
  // Opening the gate first releases any work still waiting, so no worker stays blocked on it.
  // shell_ is declared last, so it is destroyed before the members its handler and work refer to.
  ~Frames() override {
    gate_.open();
    g_gate = nullptr;
  }

  void register_state() { shell_.states().manage(state_); }

  // The helper waits, since an asynchronous call may answer after invoke returns. A call that
  // never answers fails the test and yields the error "no answer".
  Answer call(const std::string& command, nlohmann::json args) {
    const auto id = shell_.invoke(command, std::move(args));
    const auto answer = shell_.recording().wait_answer(id);
    EXPECT_TRUE(answer.has_value());
    return answer ? answer->answer : Answer::error("no answer");
  }

  std::shared_ptr<ProbeState> state_ = std::make_shared<ProbeState>();
  Gate gate_;
  CommandServices services_;
  shell::headless::HeadlessShell shell_;
};

struct AsyncCase {
  std::string mode;
  Answer expected;
};

TEST_F(Frames, AsynchronousAnswersAndFailedJoins) {
  register_state();
  // There are seven cases but only six counted uses, because "refuse" never creates work.
  const AsyncCase cases[] = {
      {"value", Answer::json_text(R"("value")")},
      {"bytes", Answer::raw({1, 2, 3})},
      // The work's own failure and the body's check: their text alone.
      {"fail", Answer::error("the work failed")},
      {"refuse", Answer::error("the body's own check failed")},
      // An exception escaping the work is a failed join: the prefix and the
      // run time's description of it.
      {"throw", Answer::error("probe task failed: boom")},
      {"bad_alloc", Answer::error("probe task failed: std::bad_alloc")},
      {"throw_int", Answer::error("probe task failed: unknown exception")},
  };
  for (const AsyncCase& c : cases) {
    EXPECT_EQ(call("async_probe", {{"mode", c.mode}}), c.expected) << c.mode;
  }
  EXPECT_EQ(state_->uses.load(), 6);
}

TEST_F(Frames, AsynchronousStateAndArgumentsAreReadInTheTask) {
  // Before registration the missing state is reported; after it, first the mode of the wrong type
  // and then the missing key. No call here reaches the ProbeState body, so uses stays 0.
  EXPECT_EQ(call("async_probe", {{"mode", 1}}),
            Answer::error(state_not_managed_text("async_probe")));
  register_state();
  EXPECT_EQ(call("async_probe", {{"mode", 1}}),
            Answer::error("invalid args `mode` for command `async_probe`: invalid type: integer `1`, "
                          "expected a string"));
  EXPECT_EQ(call("async_probe", nlohmann::json::object()),
            Answer::error("command async_probe missing required key mode"));
  EXPECT_EQ(call("async_plain", {{"value", 5}}), Answer::json_text("5"));
  EXPECT_EQ(state_->uses.load(), 0);
}

TEST_F(Frames, AsynchronousCallReturnsAtOnceAndLaterCallsMayAnswerFirst) {
  register_state();
  // The work waits on the gate, so invoke returns with no answer recorded yet. The synchronous
  // call made next answers during its own invoke.
  const auto waiting = shell_.invoke("async_probe", {{"mode", "wait"}});
  // invoke returned with the work still behind the gate.
  EXPECT_TRUE(shell_.recording().answers_to(waiting).empty());
  const auto sync = shell_.invoke("sync_probe", {{"mode", "now"}});
  ASSERT_EQ(shell_.recording().answers_to(sync).size(), 1u);
  EXPECT_TRUE(shell_.recording().answers_to(waiting).empty());
  gate_.open();
  const auto answer = shell_.recording().wait_answer(waiting);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->answer, Answer::json_text(R"("wait")"));
  // The sync answer came first in the log.
  const auto records = shell_.recording().records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(std::get<shell::headless::RecordedAnswer>(records[0]).call, sync);
}

TEST_F(Frames, ManyAsynchronousCallsEachAnswerOnce) {
  register_state();
  constexpr int kCalls = 64;
  std::vector<shell::headless::CallId> ids;
  for (int i = 0; i < kCalls; ++i) {
    // The modes cycle through throw, fail and value, so 22 of the 64 calls throw and 21 each fail
    // or answer. Every mode runs the work, so uses reaches 64, and each call gets exactly one
    // answer.
    const char* mode = i % 3 == 0 ? "throw" : (i % 3 == 1 ? "fail" : "value");
    ids.push_back(shell_.invoke("async_probe", {{"mode", mode}}));
  }
  for (const auto id : ids) ASSERT_TRUE(shell_.recording().wait_answer(id).has_value());
  for (const auto id : ids) EXPECT_EQ(shell_.recording().answers_to(id).size(), 1u);
  EXPECT_EQ(state_->uses.load(), kCalls);
}

TEST_F(Frames, SynchronousExceptionsBecomeAnswers) {
  // The asynchronous frame gives std::bad_alloc the join prefix. The synchronous frame instead
  // turns a runtime_error into "internal error: " plus its text, and bad_alloc into "out of
  // memory".
  EXPECT_EQ(call("sync_probe", {{"mode", "x"}}), Answer::error(state_not_managed_text("sync_probe")));
  register_state();
  EXPECT_EQ(call("sync_probe", {{"mode", "throw"}}), Answer::error("internal error: boom"));
  EXPECT_EQ(call("sync_probe", {{"mode", "bad_alloc"}}), Answer::error("out of memory"));
  EXPECT_EQ(call("sync_probe", {{"mode", "fine"}}), Answer::json_text(R"("fine")"));
}

// A ReplySink that keeps what it was given.
class KeptAnswers final : public shell::ReplySink {
 public:
  // The vector is shared so the test can still read it after the Reply that owns this sink has
  // taken it.
  explicit KeptAnswers(std::shared_ptr<std::vector<Answer>> answers) : answers_(std::move(answers)) {}
  void deliver(Answer answer) noexcept override { answers_->push_back(std::move(answer)); }

 private:
  std::shared_ptr<std::vector<Answer>> answers_;
};

TEST_F(Frames, AsynchronousCallWithoutRunTimeIsStillAnswered) {
  // The frame is called directly, without the shell, with the fixture's default-constructed
  // services_. The call still gets exactly one answer, the no-run-time text.
  auto answers = std::make_shared<std::vector<Answer>>();
  shell::InvokeRequest request;
  request.command = "async_plain";
  request.body = shell::Body::json({{"value", 1}});
  request.reply = shell::Reply(std::make_unique<KeptAnswers>(answers));
  const CommandEntry& entry = *find_probe("async_plain");
  entry.frame(entry, request, services_);
  ASSERT_EQ(answers->size(), 1u);
  EXPECT_EQ(answers->front(), Answer::error(std::string(kNoRuntimeText)));
}

TEST_F(Frames, AFailedJoinOfDroppedWorkCarriesThePrefix) {
  auto answers = std::make_shared<std::vector<Answer>>();
  // AnswerJoin is fed a failed join directly: the answer is the prefix followed by the join
  // error's text, here the one for dropped work.
  detail::AnswerJoin join(shell::Reply(std::make_unique<KeptAnswers>(answers)), "load task failed: ");
  join(core::fail(shell::JoinError{std::string(shell::kDroppedWorkText)}));
  ASSERT_EQ(answers->size(), 1u);
  EXPECT_EQ(answers->front(),
            Answer::error("load task failed: the blocking work was dropped before it ran"));
}

}  // namespace
}  // namespace mirelon::commands
