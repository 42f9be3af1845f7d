#include "shell/api/route_call.h"

#include <array>
#include <string>
#include <utility>

#include "core/base/text.h"
#include "shell/api/runtime.h"

namespace mirelon::shell {
namespace {

struct RefusedCommand {
  std::string_view key;
  std::string_view why;
};

// Granted by the access table, but each would hand the page something it
// must not have.
constexpr std::array<RefusedCommand, 3> kRefused{{
    {"plugin:image|from_path", "it would let the page read any file of this computer"},
    {"plugin:tray|set_temp_dir_path", "the page does not choose where the program writes"},
    {"plugin:webview|internal_toggle_devtools", "the developer tools stay closed"},
}};

void answer_not_found(InvokeRequest& request) {
  request.reply.answer_error("Command " + core::quoted_part(request.command) + " not found");
}

void route_shell_command(const ShellModules& modules, DesktopApp& app, InvokeRequest& request) {
  const std::string_view key = request.command;
  for (const RefusedCommand& refused : kRefused) {
    if (key == refused.key) {
      request.reply.answer_error("Command " + request.command + " is refused: " + std::string(refused.why));
      return;
    }
  }
  const std::string_view rest = key.substr(kShellCommandPrefix.size());
  const std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return answer_not_found(request);
  const std::string_view module = rest.substr(0, bar);
  const std::string_view command = rest.substr(bar + 1);
  if (module == "app") {
    const AppIdentity& id = modules.identity;
    if (command == "name") return request.reply.answer_json(id.name);
    if (command == "version") return request.reply.answer_json(id.version);
    if (command == "identifier") return request.reply.answer_json(id.identifier);
    return answer_not_found(request);
  }
  for (ShellPlugin* plugin : modules.plugins) {
    if (plugin->name() != module) continue;
    if (plugin->invoke(command, request, app)) return;
    break;
  }
  answer_not_found(request);
}

}  // namespace

void route_call(const ShellModules& modules, DesktopApp& app, const CallOrigin& origin,
                InvokeRequest request) {
  if (modules.access) {
    core::Status allowed = modules.access(request.command, origin);
    if (!allowed.ok()) {
      request.reply.answer_error(std::move(allowed).error().text);
      return;
    }
  }
  if (!request.command.starts_with(kShellCommandPrefix)) {
    deliver_call(modules.handler, std::move(request));
    return;
  }
  try {
    route_shell_command(modules, app, request);
  } catch (...) {
    // Errors are values here; a throw is a bug, reported, and the reply's
    // own internal error answers the call.
    detail::report_escaped_exception("a shell command");
  }
  // A call still pending here is answered by its reply's internal error
  // as the request goes.
}

}  // namespace mirelon::shell
