#pragma once
// The headless backend's log: every answer, event and channel message, in
// the order they arrived, as the page would receive them (JSON written and
// read back, so a number that is not finite shows up as null). Tests read it
// and wait on it, and it keeps everything for them. The command runner
// follows it instead: it takes the records out as it prints them, so a run
// of any length holds only what is not printed yet.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/api/answer.h"

namespace mirelon::shell::headless {

using CallId = std::uint64_t;

struct RecordedAnswer {
  CallId call = 0;
  std::string command;
  Answer answer;
  // A JSON answer read back; null for bytes and errors.
  nlohmann::json value;
};

struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
  // The payload as the page receives it, keys in the engine's order.
  std::string text;
};

struct RecordedMessage {
  std::uint32_t channel = 0;
  nlohmann::json message;
};

using Record = std::variant<RecordedAnswer, RecordedEvent, RecordedMessage>;

// A bound on every wait, so that a broken test fails instead of hanging. It
// limits failures only: a passing test never comes near it.
inline constexpr std::chrono::seconds kWaitLimit{60};

class Recording {
 public:
  // Any thread; never blocks for long. Appends one record and wakes waiters.
  void add(Record record);
  // Any thread; never blocks for long. Wakes every waiter for good: take
  // answers what is left, then nothing.
  void close();

  // Any thread; never blocks for long. Copies of the log or parts of it:
  // with a follower that takes records, only those it has not taken yet.
  std::vector<Record> records() const;
  std::size_t size() const;
  std::vector<RecordedAnswer> answers_to(CallId call) const;
  std::vector<RecordedEvent> events(std::string_view name) const;
  std::vector<nlohmann::json> messages(std::uint32_t channel) const;

  // Test thread; blocks until `holds(log)` is true, or kWaitLimit has passed
  // (then false). `holds` runs under the log's lock: it must only read.
  bool wait_until(const std::function<bool(const std::vector<Record>&)>& holds) const;
  // Test thread; blocks until the call has its answer (none after kWaitLimit).
  std::optional<RecordedAnswer> wait_answer(CallId call) const;
  // Test thread; blocks until `count` events named `name` have arrived.
  bool wait_events(std::string_view name, std::size_t count) const;
  // Test thread; blocks until `count` messages arrived on `channel`.
  bool wait_messages(std::uint32_t channel, std::size_t count) const;

  // Any thread; never blocks for long. Answers added so far, taken or not:
  // counted as they come, so nobody reads the log to learn it.
  std::size_t answer_count() const;
  // Any thread but the ones that add; blocks until `count` answers have
  // been added (answer_count), or kWaitLimit has passed (then false).
  bool wait_answer_count(std::size_t count) const;

  // Any thread but the ones that add; blocks, without a limit, until the log
  // holds a record or is closed. Drops what `into` holds, then moves every
  // record into it, in order; the log keeps `into`'s storage for the records
  // to come unless it was a burst's. `into` is empty once the log is closed
  // and taken to the end. For the one thread that follows the log, passing
  // the same vector each time: what it has taken, nobody else sees.
  void take(std::vector<Record>& into);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Record> log_;
  std::size_t answers_ = 0;
  bool closed_ = false;
};

}  // namespace mirelon::shell::headless
