/*
 * Builds a Reply whose sink writes the call's answer into the Recording under its id and command.
 * JSON answers are also parsed back into a value.
 */
#include "shell/headless/recording_reply.h"

#include "shell/headless/recording_view.h"

namespace mirelon::shell::headless {
namespace {

class RecordingReplySink final : public ReplySink {
 public:
  RecordingReplySink(std::shared_ptr<Recording> recording, CallId call, std::string command)
      : recording_(std::move(recording)), call_(call), command_(std::move(command)) {}

  void deliver(Answer answer) noexcept override {
    try {
      // Bytes and error answers keep a null value; only JSON text is read back.
      nlohmann::json value = answer.kind == AnswerKind::Json ? read_back(answer.text) : nlohmann::json();
      // command_ is moved out, so the sink records its command once.
      recording_->add(RecordedAnswer{call_, std::move(command_), std::move(answer), std::move(value)});
    } catch (...) {
      // Out of memory while recording: the test sees the call unanswered.
    }
  }

 private:
  std::shared_ptr<Recording> recording_;
  CallId call_;
  std::string command_;
};

}  // namespace

Reply recording_reply(std::shared_ptr<Recording> recording, CallId call, std::string command) {
  return Reply(std::make_unique<RecordingReplySink>(std::move(recording), call, std::move(command)));
}

}  // namespace mirelon::shell::headless
