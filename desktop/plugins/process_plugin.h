#pragma once
// The process plugin: "exit" ends the program with the page's code, through
// the exit path (the engine shut down first); "restart" takes the same path
// and then starts the program anew with the same arguments.

#include "shell/api/desktop_app.h"

namespace mirelon::desktop {

class ProcessPlugin final : public shell::ShellPlugin {
 public:
  std::string_view name() const override { return "process"; }
  bool invoke(std::string_view command, shell::InvokeRequest& request, shell::DesktopApp& app) override;
};

}  // namespace mirelon::desktop
