/*
 * Keeps one mutex-guarded log of answers, events and channel messages, with a condition variable
 * notified after each add and on close. Readers copy the whole log or filter it by type. Waiters
 * re-check their predicate under the lock on each notification, bounded by kWaitLimit. take
 * instead blocks without a limit and swaps the whole log out to one follower. answers_ counts
 * answers as they arrive, so answer_count stays right after take has emptied the log.
 */
#include "shell/headless/recording.h"

#include <algorithm>

namespace mirelon::shell::headless {
namespace {

// The most records whose storage a follower hands back to the log for reuse.
constexpr std::size_t kKeptStorageRecords = 256;

// Copies, in log order, each record holding alternative T that keep accepts; count below applies
// the same test without copying.
template <class T, class Keep>
std::vector<T> select(const std::vector<Record>& log, Keep keep) {
  std::vector<T> out;
  for (const Record& record : log) {
    if (const T* item = std::get_if<T>(&record); item != nullptr && keep(*item)) out.push_back(*item);
  }
  return out;
}

template <class T, class Keep>
std::size_t count(const std::vector<Record>& log, Keep keep) {
  return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const Record& record) {
    const T* item = std::get_if<T>(&record);
    return item != nullptr && keep(*item);
  }));
}

}  // namespace

// The answer counter is bumped in the same locked section as the append, so it never lags the log.
// Notifying after the lock is released lets a woken waiter take the lock at once.
void Recording::add(Record record) {
  {
    std::lock_guard lock(mutex_);
    if (std::holds_alternative<RecordedAnswer>(record)) ++answers_;
    log_.push_back(std::move(record));
  }
  changed_.notify_all();
}

void Recording::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

std::vector<Record> Recording::records() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::size_t Recording::size() const {
  std::lock_guard lock(mutex_);
  return log_.size();
}

std::vector<RecordedAnswer> Recording::answers_to(CallId call) const {
  std::lock_guard lock(mutex_);
  return select<RecordedAnswer>(log_, [call](const RecordedAnswer& a) { return a.call == call; });
}

std::vector<RecordedEvent> Recording::events(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return select<RecordedEvent>(log_, [name](const RecordedEvent& e) { return e.name == name; });
}

std::vector<nlohmann::json> Recording::messages(std::uint32_t channel) const {
  std::lock_guard lock(mutex_);
  std::vector<nlohmann::json> out;
  for (const Record& record : log_) {
    if (const auto* m = std::get_if<RecordedMessage>(&record); m != nullptr && m->channel == channel) {
      out.push_back(m->message);
    }
  }
  return out;
}

bool Recording::wait_until(const std::function<bool(const std::vector<Record>&)>& holds) const {
  std::unique_lock lock(mutex_);
  // With a predicate, wait_for checks it before sleeping, so a condition already true returns at
  // once. A false result means the limit passed while the condition was still false.
  return changed_.wait_for(lock, kWaitLimit, [&] { return holds(log_); });
}

std::optional<RecordedAnswer> Recording::wait_answer(CallId call) const {
  std::unique_lock lock(mutex_);
  std::optional<RecordedAnswer> found;
  // Stops at the first answer for the id; if the limit passes first, found stays empty.
  changed_.wait_for(lock, kWaitLimit, [&] {
    for (const Record& record : log_) {
      if (const auto* a = std::get_if<RecordedAnswer>(&record); a != nullptr && a->call == call) {
        found = *a;
        return true;
      }
    }
    return false;
  });
  return found;
}

bool Recording::wait_events(std::string_view name, std::size_t wanted) const {
  // Recounts matching events on every change, so each check costs time in proportion to the log's
  // length.
  return wait_until([&](const std::vector<Record>& log) {
    return count<RecordedEvent>(log, [&](const RecordedEvent& e) { return e.name == name; }) >= wanted;
  });
}

bool Recording::wait_messages(std::uint32_t channel, std::size_t wanted) const {
  return wait_until([&](const std::vector<Record>& log) {
    return count<RecordedMessage>(log, [&](const RecordedMessage& m) { return m.channel == channel; }) >=
           wanted;
  });
}

std::size_t Recording::answer_count() const {
  std::lock_guard lock(mutex_);
  return answers_;
}

bool Recording::wait_answer_count(std::size_t wanted) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kWaitLimit, [&] { return answers_ >= wanted; });
}

void Recording::take(std::vector<Record>& into) {
  // The follower's storage comes back for the records to come, so a long
  // run allocates no log per take; a burst's storage goes.
  if (into.capacity() > kKeptStorageRecords) {
    into = std::vector<Record>();
  } else {
    into.clear();
  }
  std::unique_lock lock(mutex_);
  // Only a new record or close wakes this wait; once the log is closed and empty, take returns
  // with into empty.
  changed_.wait(lock, [&] { return closed_ || !log_.empty(); });
  // The swap gives the follower every record in order and leaves the log holding into's cleared
  // storage.
  into.swap(log_);
}

}  // namespace mirelon::shell::headless
