#pragma once
// A ReplySink for tests: every delivery lands in a shared, locked list, so a
// test sees how often a call was answered and with what.

#include <memory>
#include <mutex>
#include <vector>

#include "shell/api/reply.h"

namespace mirelon::shell::test {

class AnswerLog {
 public:
  void add(Answer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
  }
  std::vector<Answer> answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Answer> answers_;
};

class LoggingSink final : public ReplySink {
 public:
  explicit LoggingSink(std::shared_ptr<AnswerLog> log) : log_(std::move(log)) {}
  void deliver(Answer answer) noexcept override { log_->add(std::move(answer)); }

 private:
  std::shared_ptr<AnswerLog> log_;
};

inline Reply logged_reply(const std::shared_ptr<AnswerLog>& log) {
  return Reply(std::make_unique<LoggingSink>(log));
}

}  // namespace mirelon::shell::test
