#pragma once
// The asynchronous run time of the commands: one pool of worker threads that
// runs the tasks of the asynchronous commands and their blocking work.
//
// The pool grows on demand: whenever work is queued and no worker is free, a
// new worker starts, so one piece of work that blocks for minutes (the
// sign-in listener) never holds up another. Workers left idle for a while
// end. Nothing ever joins a worker: destroying the Runtime, and program exit,
// never wait for running work, and work still queued then is dropped unrun.
//
// Blocking work hands its outcome to a continuation instead of being waited
// for, so no worker sits waiting on another. A failed join (the work threw,
// std::bad_alloc included, or was dropped unrun) reaches the continuation as
// a JoinError with the exception's text; the commands put their "... task
// failed: " prefix in front of it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/base/result.h"
#include "shell/api/unique_task.h"

namespace mirelon::shell {

struct JoinError {
  std::string text;

  friend bool operator==(const JoinError&, const JoinError&) = default;
};

// The outcome of blocking work returning T: its value, or a failed join.
// Work returning void has an empty value (std::monostate).
template <class T>
using JoinOutcome = core::Result<std::conditional_t<std::is_void_v<T>, std::monostate, T>, JoinError>;

// The failed join of work that never ran.
inline constexpr std::string_view kDroppedWorkText = "the blocking work was dropped before it ran";

struct RuntimeOptions {
  // Beyond this many workers, work waits in the queue for a free one.
  std::size_t max_workers = 512;
  // A worker with nothing to do for this long ends.
  std::chrono::milliseconds idle_worker_lifetime = std::chrono::seconds(10);
};

namespace detail {

class WorkerPool;

// One queued piece of work. Destroying a job that has not run drops it.
class Job {
 public:
  virtual ~Job() = default;
  // A worker thread; may block for as long as the work does.
  virtual void run() noexcept = 0;
};

// The text of the exception being handled; never throws.
JoinError join_error_from_current_exception() noexcept;
// Reports an exception escaping a continuation or a task; never throws.
void report_escaped_exception(std::string_view where) noexcept;

template <class Work, class Done>
class BlockingJob final : public Job {
 public:
  using Value = std::invoke_result_t<Work&>;

  BlockingJob(Work work, Done done) : work_(std::move(work)), done_(std::move(done)) {}
  ~BlockingJob() override {
    if (!done_) return;
    // Dropped unrun: what the work owns goes before the answer does, as
    // after a run.
    work_.reset();
    finish(dropped());
  }

  void run() noexcept override { finish(run_work()); }

 private:
  JoinOutcome<Value> run_work() noexcept {
    try {
      if constexpr (std::is_void_v<Value>) {
        std::invoke(*work_);
        work_.reset();
        return JoinOutcome<Value>(std::monostate{});
      } else {
        JoinOutcome<Value> outcome(std::invoke(*work_));
        // What the work owns (an engine reference, its arguments) goes
        // before the answer does.
        work_.reset();
        return outcome;
      }
    } catch (...) {
      JoinError error = join_error_from_current_exception();
      work_.reset();
      return core::fail(std::move(error));
    }
  }

  static JoinOutcome<Value> dropped() noexcept {
    try {
      return core::fail(JoinError{std::string(kDroppedWorkText)});
    } catch (...) {
      return core::fail(JoinError{"std::bad_alloc"});
    }
  }

  void finish(JoinOutcome<Value> outcome) noexcept {
    std::optional<Done> done = std::exchange(done_, std::nullopt);
    try {
      (*done)(std::move(outcome));
    } catch (...) {
      report_escaped_exception("the continuation of blocking work");
    }
  }

  std::optional<Work> work_;
  std::optional<Done> done_;
};

}  // namespace detail

class Runtime {
 public:
  // Any thread; never blocks. Starts no thread until work arrives.
  explicit Runtime(RuntimeOptions options = {});
  // Any thread; never waits for running work. Work still queued is dropped:
  // a blocking job's continuation receives kDroppedWorkText on this thread.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Any thread; never blocks. Runs `task` on a worker. An exception that
  // escapes the task is reported as a diagnostic; a task that never runs is
  // destroyed unrun (a reply it holds then answers the internal error).
  void spawn(UniqueTask task);

  // Any thread; never blocks. Runs `work()` on a worker, then, on that same
  // worker, `done(JoinOutcome<R>)` with what it returned (R may be void) or
  // the failed join. `done` is called exactly once; it runs on the calling
  // thread instead when the work is dropped at once (the run time is closing,
  // or no worker could be started at all).
  template <class Work, class Done>
    requires std::invocable<Work&> &&
             std::invocable<Done&, JoinOutcome<std::invoke_result_t<Work&>>>
  void spawn_blocking(Work work, Done done) {
    submit(std::make_unique<detail::BlockingJob<Work, Done>>(std::move(work), std::move(done)));
  }

  // Any thread; never blocks for long. Workers alive now, busy or idle.
  std::size_t worker_count() const;

 private:
  void submit(std::unique_ptr<detail::Job> job);

  std::shared_ptr<detail::WorkerPool> pool_;
};

}  // namespace mirelon::shell
