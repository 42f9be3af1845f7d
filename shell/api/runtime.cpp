#include "shell/api/runtime.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "core/base/diagnostics.h"

namespace mirelon::shell {
namespace detail {

JoinError join_error_from_current_exception() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return JoinError{"std::bad_alloc"};  // fits the string's inline buffer
  } catch (const std::exception& e) {
    try {
      return JoinError{e.what()};
    } catch (...) {
      return JoinError{"std::bad_alloc"};
    }
  } catch (...) {
    try {
      return JoinError{"unknown exception"};
    } catch (...) {
      return JoinError{"std::bad_alloc"};
    }
  }
}

void report_escaped_exception(std::string_view where) noexcept {
  try {
    std::string line = "[shell] an exception escaped ";
    line.append(where);
    line.append(": ");
    line.append(join_error_from_current_exception().text);
    core::diagnostic(line);
  } catch (...) {
    core::diagnostic("[shell] an exception escaped a worker");
  }
}

namespace {

// Runs a plain task, reporting what escapes it.
class TaskJob final : public Job {
 public:
  explicit TaskJob(UniqueTask task) : task_(std::move(task)) {}
  void run() noexcept override {
    try {
      task_();
    } catch (...) {
      report_escaped_exception("a run-time task");
    }
    // What the task owns goes here, still on the worker, and any reply it
    // kept unanswered answers now.
    task_ = UniqueTask();
  }

 private:
  UniqueTask task_;
};

constexpr char kWorkerThreadName[] = "mirelon-worker";

}  // namespace

// The queue and the bookkeeping shared by the Runtime and its workers. Each
// worker holds a reference, so the pool outlives a Runtime destroyed while
// work still runs.
class WorkerPool {
 public:
  explicit WorkerPool(RuntimeOptions options) : options_(options) {}

  void submit(std::unique_ptr<Job> job, const std::shared_ptr<WorkerPool>& self) {
    Job* const queued = job.get();
    std::unique_lock lock(mutex_);
    if (closing_) {
      lock.unlock();
      return;  // `job` is destroyed unrun, outside the lock
    }
    queue_.push_back(std::move(job));
    // Every queued job needs a worker of its own, idle or about to start: a
    // busy worker may stay busy for minutes.
    if (queue_.size() <= idle_ + starting_ || workers_ >= options_.max_workers) {
      work_ready_.notify_one();
      return;
    }
    ++workers_;
    ++starting_;
    lock.unlock();
    start_worker(queued, self);
  }

  void close() {
    std::deque<std::unique_ptr<Job>> dropped;
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      dropped.swap(queue_);
      work_ready_.notify_all();
    }
    // Destroying the jobs drops them; their continuations run here, with no
    // lock held.
  }

  std::size_t worker_count() const {
    std::lock_guard lock(mutex_);
    return workers_;
  }

 private:
  void start_worker(Job* queued, const std::shared_ptr<WorkerPool>& self) {
    try {
      std::thread([self] { self->work(); }).detach();
      return;
    } catch (const std::exception& e) {
      std::unique_ptr<Job> orphan;
      std::string reason = std::string("could not start a worker: ") + e.what();
      {
        std::lock_guard lock(mutex_);
        --workers_;
        --starting_;
        if (workers_ == 0) {
          // No worker at all would ever run it: take it back and drop it.
          for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if (it->get() == queued) {
              orphan = std::move(*it);
              queue_.erase(it);
              break;
            }
          }
        }
      }
      core::diagnostic("[shell] " + reason);
      // Without a worker the job is destroyed unrun: a failed join.
    }
  }

  // A worker thread's whole life.
  void work() {
    pthread_setname_np(pthread_self(), kWorkerThreadName);
    std::unique_lock lock(mutex_);
    --starting_;
    for (;;) {
      if (!queue_.empty()) {
        std::unique_ptr<Job> job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        job->run();
        job.reset();
        lock.lock();
        continue;
      }
      if (closing_) break;
      ++idle_;
      const bool woken = work_ready_.wait_for(lock, options_.idle_worker_lifetime,
                                              [this] { return !queue_.empty() || closing_; });
      --idle_;
      if (!woken) break;
    }
    --workers_;
  }

  const RuntimeOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<std::unique_ptr<Job>> queue_;
  std::size_t workers_ = 0;   // started and not yet ended
  std::size_t starting_ = 0;  // started but not yet looking at the queue
  std::size_t idle_ = 0;      // waiting for work
  bool closing_ = false;
};

}  // namespace detail

Runtime::Runtime(RuntimeOptions options)
    : pool_(std::make_shared<detail::WorkerPool>(options)) {}

Runtime::~Runtime() { pool_->close(); }

void Runtime::spawn(UniqueTask task) {
  submit(std::make_unique<detail::TaskJob>(std::move(task)));
}

void Runtime::submit(std::unique_ptr<detail::Job> job) { pool_->submit(std::move(job), pool_); }

std::size_t Runtime::worker_count() const { return pool_->worker_count(); }

}  // namespace mirelon::shell
