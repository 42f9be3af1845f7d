#include "shell/api/invoke_request.h"

#include "core/base/text.h"
#include "shell/api/runtime.h"

namespace mirelon::shell {

void deliver_call(const CommandHandler& handler, InvokeRequest request) {
  bool taken = false;
  if (handler) {
    try {
      taken = handler(request);
    } catch (...) {
      // Errors are values in this code base; this is a bug, reported, and
      // the call still gets its one answer below.
      detail::report_escaped_exception("the command handler");
      taken = true;
    }
  }
  if (!taken && request.reply.pending()) {
    try {
      request.reply.answer_error("Command " + core::quoted_part(request.command) + " not found");
    } catch (...) {
      // No memory for the text: the reply's own internal error answers.
    }
  }
}

}  // namespace mirelon::shell
