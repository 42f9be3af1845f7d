/*
 * Builds the usual command answers: JSON null, serialised JSON values, error texts and the answer
 * for a caught exception. It also hands an answer to a call's reply. The exception path falls back
 * to a short fixed text, so that answering a failure does not itself throw.
 */
#include "commands/dispatch/answers.h"

#include <exception>
#include <new>
#include <utility>

#include "shell/api/json_text.h"

namespace mirelon::commands {

shell::Answer answer_null() { return shell::Answer::json_text("null"); }

shell::Answer answer_json(const nlohmann::json& value) {
  core::Result<std::string> text = shell::write_json(value);
  // A value the writer refuses becomes an error answer carrying the writer's text, not partial
  // JSON.
  if (!text.ok()) return shell::Answer::error(std::move(text).error().text);
  return shell::Answer::json_text(std::move(text).value());
}

shell::Answer answer_error(std::string text) { return shell::Answer::error(std::move(text)); }

shell::Answer answer_status(const core::Status& status) {
  return status.ok() ? answer_null() : answer_error(status.error().text);
}

core::Error body_not_built(std::string_view command) {
  return core::Error{"internal error: the command " + std::string(command) + " is not built yet"};
}

shell::Answer answer_body_not_built(std::string_view command) {
  return answer_error(body_not_built(command).text);
}

shell::Answer answer_current_exception() noexcept {
  // "out of memory" fits the string's inline buffer: building it cannot fail.
  try {
    // Rethrowing the exception being handled lets the catch clauses below sort it by type; outside
    // a catch block this would call std::terminate.
    throw;
  } catch (const std::bad_alloc&) {
    return shell::Answer::error("out of memory");
  } catch (const std::exception& e) {
    try {
      return shell::Answer::error(std::string("internal error: ") + e.what());
    } catch (...) {
      // Building the prefixed message can itself run out of memory, which lands here.
      return shell::Answer::error("out of memory");
    }
  } catch (...) {
    try {
      return shell::Answer::error("internal error: unknown exception");
    } catch (...) {
      return shell::Answer::error("out of memory");
    }
  }
}

void respond(shell::Reply& reply, shell::Answer answer) noexcept { reply.answer(std::move(answer)); }

}  // namespace mirelon::commands
