#pragma once
// The application's 47 commands and their one command handler.
//
//   shell.set_handler(commands::make_invoke_handler({.sign_in = sign_in}));
//
// The table (command_table.cpp) declares each command: name, sync or async,
// registered state, argument keys in reading order, and its body in the
// file of its family (commands/native/, commands/desktop/). Selection is one
// switch on the name's length and at most ten whole-name comparisons; no
// hashing, no allocation. A name that is none of the 47 is left to the
// shell, which answers "Command {name} not found".

#include <span>
#include <string_view>

#include "commands/dispatch/command_frame.h"
#include "commands/dispatch/command_services.h"
#include "shell/api/invoke_request.h"

namespace mirelon::commands {

inline constexpr std::size_t kCommandCount = 47;

// Any thread; never blocks. All commands, ordered by name length.
std::span<const CommandEntry> command_table() noexcept;

// Any thread; never blocks, never allocates. The command of exactly that
// name (bytes compared, case matters), or null.
const CommandEntry* find_command(std::string_view name) noexcept;

// Main thread; never blocks beyond a synchronous command's body. Runs the
// named command and answers true (the call is answered now or, for an
// asynchronous command, from its task), or answers false and leaves the
// request untouched when the name is unknown.
bool invoke_handler(shell::InvokeRequest& request, const CommandServices& services);

// The handler to register with the shell, holding the services.
shell::CommandHandler make_invoke_handler(CommandServices services);

}  // namespace mirelon::commands
