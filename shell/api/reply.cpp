#include "shell/api/reply.h"

#include <exception>
#include <utility>

#include "core/base/diagnostics.h"
#include "shell/api/json_text.h"

namespace mirelon::shell {
namespace {

// Answers the internal error on a sink whose call nobody answered. The text
// is built before the sink is let go, so even an allocation failure here
// still ends in exactly one delivery attempt.
void answer_unanswered(std::unique_ptr<ReplySink> sink) noexcept {
  if (sink == nullptr) return;
  try {
    sink->deliver(Answer::error(std::string(kUnansweredCallText)));
  } catch (...) {
    // Only the text's allocation can throw; the sink itself never does.
    core::diagnostic("[shell] could not answer a dropped call: out of memory");
  }
}

void report_second_answer() noexcept {
  core::diagnostic("[shell] a call was answered twice; the second answer was dropped");
}

}  // namespace

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    answer_unanswered(std::exchange(sink_, std::move(other.sink_)));
  }
  return *this;
}

Reply::~Reply() { answer_unanswered(std::move(sink_)); }

void Reply::answer(Answer answer) noexcept {
  if (sink_ == nullptr) {
    report_second_answer();
    return;
  }
  std::exchange(sink_, nullptr)->deliver(std::move(answer));
}

void Reply::answer_json(const nlohmann::json& value) noexcept {
  if (sink_ == nullptr) {
    report_second_answer();
    return;
  }
  try {
    core::Result<std::string> text = write_json(value);
    if (text.ok()) {
      answer(Answer::json_text(std::move(text).value()));
    } else {
      answer(Answer::error(std::move(text).error().text));
    }
  } catch (...) {
    // Building the Answer ran out of memory; the destructor's internal error
    // is the last resort.
    answer_unanswered(std::exchange(sink_, nullptr));
  }
}

void Reply::answer_bytes(Bytes bytes) noexcept { answer(Answer::raw(std::move(bytes))); }

void Reply::answer_error(std::string text) noexcept { answer(Answer::error(std::move(text))); }

}  // namespace mirelon::shell
