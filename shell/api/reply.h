#pragma once
// The one-shot reply of a command call. Whoever holds the Reply owns the
// duty to answer; it moves with the request into an asynchronous task and
// may answer from any thread. The backend's sink receives exactly one Answer
// per call: the first answer given, or, when the Reply is destroyed
// unanswered, the internal error kUnansweredCallText. A second answer is
// dropped with a diagnostic.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/api/answer.h"

namespace mirelon::shell {

inline constexpr std::string_view kUnansweredCallText =
    "internal error: the command ended without an answer";

// Implemented by each backend: carries one answer to the page.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  // Any thread; never blocks. Called at most once per sink.
  virtual void deliver(Answer answer) noexcept = 0;
};

class Reply {
 public:
  // An empty reply: answers nothing (for requests built by hand).
  Reply() noexcept = default;
  explicit Reply(std::unique_ptr<ReplySink> sink) noexcept : sink_(std::move(sink)) {}
  Reply(Reply&&) noexcept = default;
  // A pending call held here before the assignment is answered with the
  // internal error first.
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  // Any thread; never blocks. True until the call has been answered.
  bool pending() const noexcept { return sink_ != nullptr; }

  // Any thread; never blocks. Answers the value as JSON text; a value the
  // JSON writer refuses answers the writer's error text instead.
  void answer_json(const nlohmann::json& value) noexcept;
  // Any thread; never blocks. Answers raw bytes.
  void answer_bytes(Bytes bytes) noexcept;
  // Any thread; never blocks. Answers an error text.
  void answer_error(std::string text) noexcept;
  // Any thread; never blocks. Answers a ready-made answer.
  void answer(Answer answer) noexcept;

 private:
  std::unique_ptr<ReplySink> sink_;
};

}  // namespace mirelon::shell
