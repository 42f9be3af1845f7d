#pragma once
// Where a call from the page goes: an application command to the command
// handler; a shell command ("plugin:module|name") through the access check
// to the shell's app module or a plugin. Both backends route through here.

#include <string_view>
#include <vector>

#include "shell/api/desktop_app.h"

namespace mirelon::shell {

inline constexpr std::string_view kShellCommandPrefix = "plugin:";

struct ShellModules {
  AppIdentity identity;
  AccessCheck access;
  std::vector<ShellPlugin*> plugins;
  CommandHandler handler;
};

// Main thread; blocks only as long as a synchronous command does. Every
// call is answered exactly once:
// - a call the access check refuses: its refusal text;
// - a name without the prefix: the command handler, or "Command {} not found";
// - "plugin:image|from_path", "plugin:tray|set_temp_dir_path" and
//   "plugin:webview|internal_toggle_devtools": refused with a text that
//   names the command (a page choosing files to read, or where we write, or
//   opening the developer tools);
// - "plugin:app|name", "version", "identifier": the identity's texts;
// - a plugin's command: the plugin;
// - any other: "Command {} not found".
void route_call(const ShellModules& modules, DesktopApp& app, const CallOrigin& origin,
                InvokeRequest request);

}  // namespace mirelon::shell
