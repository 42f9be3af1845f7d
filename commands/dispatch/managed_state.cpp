/*
 * Builds the failure text returned when a command's state type is missing from the request's state
 * registry.
 */
#include "commands/dispatch/managed_state.h"

namespace mirelon::commands {

std::string state_not_managed_text(std::string_view command) {
  std::string text = "state not managed for field `state` on command `";
  text.append(command);
  text.append(
      "`. Register the state with the shell's state registry at setup, before the page can call "
      "this command.");
  return text;
}

}  // namespace mirelon::commands
