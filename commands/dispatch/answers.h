#pragma once
// Building a command's answer and sending it. A command body answers a
// shell::Answer: JSON text, raw bytes or an error text. These helpers build
// the usual ones; none of them throws except on memory exhaustion.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/records/answer_records.h"
#include "core/base/result.h"
#include "shell/api/answer.h"
#include "shell/api/reply.h"

namespace mirelon::commands {

// JSON null: the answer of every command without a result.
shell::Answer answer_null();

// A plain JSON value (a boolean, a number, a text, a list). A value the JSON
// writer refuses (a text that is not UTF-8) answers the writer's error text.
shell::Answer answer_json(const nlohmann::json& value);

// An answer record (answer_records.h), with its keys in their fixed order.
template <class Record>
shell::Answer answer_record(const Record& record) {
  return shell::Answer::json_text(write_json_text(record));
}

shell::Answer answer_error(std::string text);

// Null on success, else the error's text.
shell::Answer answer_status(const core::Status& status);

// What a command answers while its body is not built: a plain internal
// error naming the command, so the page's call still settles.
core::Error body_not_built(std::string_view command);
shell::Answer answer_body_not_built(std::string_view command);

// Inside a catch block. The exception that ended a command as its answer:
// "out of memory" for std::bad_alloc, else "internal error: " and its text.
shell::Answer answer_current_exception() noexcept;

// Any thread; never blocks. Sends the answer through the call's reply; a
// reply already answered keeps its first answer.
void respond(shell::Reply& reply, shell::Answer answer) noexcept;

}  // namespace mirelon::commands
