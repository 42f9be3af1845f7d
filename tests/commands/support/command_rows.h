#pragma once
// Tables of command calls for the command tests: each row a call with its
// body and headers, the answer it must get, and the position events it must
// emit.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/api/body.h"
#include "shell/api/reply.h"
#include "tests/commands/support/command_harness.h"

namespace mirelon::test {

inline shell::Answer json_answer(std::string text) { return shell::Answer::json_text(std::move(text)); }
inline shell::Answer error_answer(std::string text) { return shell::Answer::error(std::move(text)); }

// A JSON body exactly as the page wrote it: 3.0 stays a float.
shell::Body json_body(std::string_view body);

// The payload of a "native-audio:position" event.
nlohmann::json position_payload(double seconds, bool playing, std::uint64_t jumps = 0);

struct CommandRow {
  std::string name;
  shell::Body body;
  shell::Headers headers;
  // None: the call reaches the command's body (no dispatch failure).
  std::optional<shell::Answer> expected;
  // The "native-audio:position" payloads the call emits.
  std::vector<nlohmann::json> positions = {};
};

// Calls each row in order and checks its answer and its position events.
void run_command_rows(CommandHarness& h, const std::vector<CommandRow>& rows);

}  // namespace mirelon::test
