/*
 * Checks Runtime's two entry points. spawn runs a task and only reports an exception that escapes
 * it. spawn_blocking runs work on worker threads and gives a continuation a JoinOutcome, either
 * the value or an error text. Workers grow as work arrives, up to max_workers, and work beyond
 * that waits. Destroying the runtime does not wait for running work. Queued work is dropped unrun,
 * and its continuation hears kDroppedWorkText on the destroying thread. Mailbox collects results
 * across threads, and Gate holds a work blocked until it is opened.
 */
#include "shell/api/runtime.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/base/diagnostics.h"
#include "tests/support/sync_helpers.h"

namespace mirelon::shell {
namespace {

using mirelon::test::Gate;
using mirelon::test::Mailbox;

// What a continuation saw: the value, or the failed join's text.
struct Seen {
  // ok tells which of value and error holds what the continuation saw; thread is where it ran.
  bool ok = false;
  int value = 0;
  std::string error;
  std::thread::id thread;

  // thread is left out, so rows built by value() and failed() match whichever worker ran.
  friend bool operator==(const Seen& a, const Seen& b) {
    return a.ok == b.ok && a.value == b.value && a.error == b.error;
  }
};

auto record_into(Mailbox<Seen>& box) {
  // Runs as the continuation, recording the outcome and the thread it runs on.
  return [&box](JoinOutcome<int> outcome) {
    Seen seen{outcome.ok(), outcome.ok() ? outcome.value() : 0,
              outcome.ok() ? std::string() : outcome.error().text, std::this_thread::get_id()};
    box.put(seen);
  };
}

void PrintTo(const Seen& seen, std::ostream* out) {
  if (seen.ok) {
    *out << "value " << seen.value;
  } else {
    *out << "failed join \"" << seen.error << '"';
  }
}

Seen value(int v) { return {true, v, {}, {}}; }
Seen failed(std::string text) { return {false, 0, std::move(text), {}}; }

TEST(Runtime, TheWorksValueOrItsFailedJoinReachesTheContinuation) {
  struct Case {
    const char* label;
    std::function<int()> work;
    Seen expected;
  };
  // An exception's text reaches the continuation, and a thrown non-exception becomes "unknown
  // exception".
  const Case cases[] = {
      {"value", [] { return 42; }, value(42)},
      {"exception", []() -> int { throw std::runtime_error("disk on fire"); },
       failed("disk on fire")},
      {"out of memory", []() -> int { throw std::bad_alloc(); }, failed("std::bad_alloc")},
      {"not a std::exception", []() -> int { throw 7; }, failed("unknown exception")},
  };
  Runtime runtime;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Mailbox<Seen> box;
    runtime.spawn_blocking(c.work, record_into(box));
    ASSERT_TRUE(box.wait_for(1));
    const std::vector<Seen> seen = box.items();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], c.expected);
    // The continuation never runs on the test's own thread in these cases.
    EXPECT_NE(seen[0].thread, std::this_thread::get_id());
  }
}

TEST(Runtime, VoidWorkAnswersAnEmptyOutcome) {
  Runtime runtime;
  Mailbox<bool> box;
  // Work returning void gives a JoinOutcome<void>, which carries no value but does carry the error
  // text.
  runtime.spawn_blocking([] {}, [&box](JoinOutcome<void> outcome) { box.put(outcome.ok()); });
  runtime.spawn_blocking([] { throw std::logic_error("no"); },
                         [&box](JoinOutcome<void> outcome) {
                           box.put(!outcome.ok() && outcome.error().text == "no");
                         });
  ASSERT_TRUE(box.wait_for(2));
  EXPECT_EQ(box.items(), (std::vector<bool>{true, true}));
}

TEST(Runtime, WhatTheWorkOwnsIsReleasedBeforeTheContinuationRuns) {
  // Run, and dropped unrun by a closing run time whose one worker is busy.
  for (const bool dropped : {false, true}) {
    SCOPED_TRACE(dropped ? "dropped" : "run");
    auto runtime = std::make_unique<Runtime>(RuntimeOptions{.max_workers = 1});
    Gate gate;
    Mailbox<int> busy;
    if (dropped) {
      // gate.wait returns bool, so this continuation takes a JoinOutcome<bool>.
      runtime->spawn_blocking([&] { return gate.wait(); }, [&](JoinOutcome<bool>) { busy.put(1); });
    }
    auto engine = std::make_shared<int>(5);
    std::weak_ptr<int> watch = engine;
    Mailbox<bool> released;
    runtime->spawn_blocking([engine = std::move(engine)] { return *engine; },
                            [&](JoinOutcome<int>) { released.put(watch.expired()); });
    if (dropped) runtime.reset();
    ASSERT_TRUE(released.wait_for(1));
    EXPECT_TRUE(released.items().at(0));
    // The gate opens after the check. In the dropped run the busy work then finishes, and its
    // continuation still runs with the runtime already gone.
    gate.open();
    if (dropped) {
      ASSERT_TRUE(busy.wait_for(1));
    }
  }
}

TEST(Runtime, WorkBlockedForLongDoesNotStallOtherWork) {
  Runtime runtime;
  Gate gate;
  Mailbox<Seen> slow;
  Mailbox<Seen> quick;
  // gate.wait is true once opened, so the slow work gives 1.
  runtime.spawn_blocking([&gate] { return gate.wait() ? 1 : -1; }, record_into(slow));
  for (int i = 0; i < 3; ++i) runtime.spawn_blocking([i] { return 10 + i; }, record_into(quick));
  // The quick ones finish while the slow one still holds its worker.
  ASSERT_TRUE(quick.wait_for(3));
  EXPECT_TRUE(slow.items().empty());
  gate.open();
  ASSERT_TRUE(slow.wait_for(1));
  EXPECT_EQ(slow.items().at(0), value(1));
}

TEST(Runtime, GrowsToRunManyBlockingWorksTogether) {
  constexpr int kWorks = 16;
  Runtime runtime;
  std::mutex mutex;
  std::condition_variable all_here;
  int arrived = 0;
  Mailbox<Seen> box;
  for (int i = 0; i < kWorks; ++i) {
    // Each work waits until every one of them has started: only a pool that
    // runs all sixteen at once lets them finish.
    runtime.spawn_blocking(
        [&] {
          std::unique_lock lock(mutex);
          ++arrived;
          all_here.notify_all();
          // After kTestWaitLimit the wait gives up and the work returns 0, so a pool too small to
          // run all sixteen fails the check without hanging.
          return all_here.wait_for(lock, mirelon::test::kTestWaitLimit, [&] { return arrived == kWorks; }) ? 1
                                                                                               : 0;
        },
        record_into(box));
  }
  ASSERT_TRUE(box.wait_for(kWorks));
  for (const Seen& seen : box.items()) EXPECT_EQ(seen, value(1));
  EXPECT_GE(runtime.worker_count(), 1u);
}

TEST(Runtime, AtTheWorkerLimitWorkWaitsForAFreeWorker) {
  // With one worker, the second work waits behind the first. The results come in order 1, 2 and
  // the worker count stays 1.
  Runtime runtime(RuntimeOptions{.max_workers = 1});
  Gate gate;
  Mailbox<Seen> box;
  runtime.spawn_blocking([&gate] { return gate.wait() ? 1 : -1; }, record_into(box));
  runtime.spawn_blocking([] { return 2; }, record_into(box));
  gate.open();
  ASSERT_TRUE(box.wait_for(2));
  EXPECT_EQ(box.items(), (std::vector<Seen>{value(1), value(2)}));
  EXPECT_EQ(runtime.worker_count(), 1u);
}

TEST(Runtime, ClosingDropsQueuedWorkAndWaitsForNone) {
  auto runtime = std::make_unique<Runtime>(RuntimeOptions{.max_workers = 1});
  Gate gate;
  Mailbox<Seen> running;
  Mailbox<Seen> queued;
  Mailbox<int> started;
  runtime->spawn_blocking(
      [&] {
        started.put(1);
        return gate.wait() ? 1 : -1;
      },
      record_into(running));
  // Waiting for started makes sure the first work holds the only worker before the second is
  // queued. Otherwise both could still be queued at the reset.
  ASSERT_TRUE(started.wait_for(1));
  runtime->spawn_blocking([] { return 2; }, record_into(queued));
  // Returns although the first work still blocks; the queued one is dropped
  // unrun and its continuation hears so, here and now.
  runtime.reset();
  // The dropped work's continuation ran on the test thread, during the reset.
  EXPECT_EQ(queued.items(), std::vector<Seen>{failed(std::string(kDroppedWorkText))});
  EXPECT_EQ(queued.items().at(0).thread, std::this_thread::get_id());
  EXPECT_TRUE(running.items().empty());
  // The first work is still running after the reset, and its continuation still runs once the gate
  // opens.
  gate.open();
  ASSERT_TRUE(running.wait_for(1));
  EXPECT_EQ(running.items().at(0), value(1));
}

TEST(Runtime, TasksRunAndAnEscapingExceptionIsOnlyReported) {
  std::mutex lines_mutex;
  std::vector<std::string> lines;
  core::DiagnosticCapture capture([&](std::string_view line) {
    std::lock_guard lock(lines_mutex);
    lines.emplace_back(line);
  });
  // One worker: the second task runs on it after the first threw, so the worker survives the
  // escaped exception.
  Runtime runtime(RuntimeOptions{.max_workers = 1});
  Mailbox<int> box;
  runtime.spawn([] { throw std::runtime_error("task bug"); });
  runtime.spawn([&box] { box.put(1); });
  ASSERT_TRUE(box.wait_for(1));
  // The capture may still be called from a worker, so the lines are read under the same lock.
  std::lock_guard lock(lines_mutex);
  EXPECT_EQ(lines, std::vector<std::string>{"[shell] an exception escaped a run-time task: task bug"});
}

TEST(Runtime, ATaskCanOwnMoveOnlyThingsAndStartBlockingWork) {
  auto runtime = std::make_shared<Runtime>();
  Mailbox<Seen> box;
  auto owned = std::make_unique<int>(20);
  // The task owns a move-only pointer, so it is mutable. It keeps the runtime alive through its
  // shared_ptr and moves the pointer on into the blocking work, which gives 20 + 1 = 21.
  runtime->spawn([runtime, owned = std::move(owned), &box]() mutable {
    runtime->spawn_blocking([owned = std::move(owned)] { return *owned + 1; }, record_into(box));
  });
  ASSERT_TRUE(box.wait_for(1));
  EXPECT_EQ(box.items().at(0), value(21));
}

}  // namespace
}  // namespace mirelon::shell
