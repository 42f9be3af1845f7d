/*
 * Grants keep-awake requests as FakeRequest objects that each add one to a shared counter when
 * destroyed, so taken minus released counts those still held.
 */
#include "shell/headless/fake_keep_awake.h"

#include <stdexcept>

namespace mirelon::shell::headless {
namespace {

class FakeRequest final : public KeepAwakeRequest {
 public:
  explicit FakeRequest(std::shared_ptr<std::atomic<int>> released) : released_(std::move(released)) {}
  ~FakeRequest() override { ++*released_; }

 private:
  std::shared_ptr<std::atomic<int>> released_;
};

}  // namespace

core::Result<std::unique_ptr<KeepAwakeRequest>> FakeKeepAwake::take(const KeepAwakeReason& reason) {
  // The throw flag is read and cleared in one step, before the lock, so it fires once. A refused
  // call still records its reason but counts nothing.
  if (throw_next_.exchange(false)) throw std::runtime_error("the keep-awake platform broke");
  std::lock_guard lock(mutex_);
  last_reason_ = reason;
  if (refusal_) return core::fail(*refusal_);
  ++taken_;
  return std::unique_ptr<KeepAwakeRequest>(std::make_unique<FakeRequest>(released_));
}

void FakeKeepAwake::refuse_with(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  refusal_ = std::move(text);
}

KeepAwakeReason FakeKeepAwake::last_reason() const {
  std::lock_guard lock(mutex_);
  return last_reason_;
}

}  // namespace mirelon::shell::headless
