/*
 * Queues web links under one mutex and opens them on a single detached thread, one after another.
 * `open()` starts that thread only when none runs, and the thread ends once it finds the queue
 * empty. The opener and its thread both hold `State` through a `shared_ptr`, so the thread may
 * outlive the opener. `running` and `waiting` change only under the mutex, which keeps at most one
 * thread draining the queue and leaves no link behind.
 */
#include "desktop/link_opener.h"

#include <pthread.h>

#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "core/base/diagnostics.h"
#include "core/base/os_error.h"
#include "desktop/web_view_hooks.h"

namespace mirelon::desktop {
namespace {

constexpr const char* kLinksThreadName = "mirelon-links";

void report_failure(std::string_view url, std::string_view text) {
  core::diagnostic("failed to open " + std::string(without_query(url)) + " in the system browser: " +
                   std::string(text));
}

}  // namespace

struct LinkOpener::State {
  BrowserOpener open;
  mutable std::mutex mutex;
  std::deque<std::string> waiting;
  // A thread takes the waiting links; cleared by it, under the lock, once
  // it has found none left.
  bool running = false;

  // The opener's thread.
  void open_waiting() noexcept {
    (void)pthread_setname_np(pthread_self(), kLinksThreadName);
    for (;;) {
      std::string url;
      {
        std::lock_guard lock(mutex);
        // Clearing `running` under the same lock that `open()` checks means any link pushed after
        // this check finds `running` false and starts a new thread.
        if (waiting.empty()) {
          running = false;
          return;
        }
        url = std::move(waiting.front());
        waiting.pop_front();
      }
      // The method is `noexcept`, so an escaping exception would end the program; each failure is
      // written and the loop goes on to the next link.
      try {
        // An empty opener gives a failure here rather than throwing `std::bad_function_call`.
        const core::Status opened = open ? open(url) : core::fail(std::string("no browser opener"));
        if (!opened.ok()) report_failure(url, opened.error().text);
      } catch (const std::exception& error) {
        report_failure(url, error.what());
      } catch (...) {
        report_failure(url, "unknown exception");
      }
    }
  }
};

LinkOpener::LinkOpener(BrowserOpener open) : state_(std::make_shared<State>()) { state_->open = std::move(open); }

void LinkOpener::open(std::string url) {
  std::unique_lock lock(state_->mutex);
  // With 16 links waiting, the 17th is refused and written as a failure; the lock is released
  // before writing.
  if (state_->waiting.size() >= kLinksWaiting) {
    lock.unlock();
    report_failure(url, std::to_string(kLinksWaiting) + " links are already waiting to open");
    return;
  }
  state_->waiting.push_back(std::move(url));
  if (state_->running) return;
  try {
    // The thread holds the state: it finishes the queue if the opener goes.
    std::thread([state = state_] { state->open_waiting(); }).detach();
    // The new thread blocks on the mutex until this call returns, so setting the flag after
    // starting it still comes first.
    state_->running = true;
  } catch (const std::system_error& error) {
    // Nothing else waits: the queue was empty with no thread running.
    const std::string refused = std::move(state_->waiting.back());
    state_->waiting.pop_back();
    lock.unlock();
    report_failure(refused, "could not start a thread: " + core::os_error_text(error.code()));
  }
}

bool LinkOpener::idle() const {
  std::lock_guard lock(state_->mutex);
  return !state_->running && state_->waiting.empty();
}

}  // namespace mirelon::desktop
