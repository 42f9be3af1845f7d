#pragma once
// The global-shortcut plugin: the setup step registers the media keys
// through the shell; the page has no command of it (its access is empty).

#include "shell/api/desktop_app.h"

namespace mirelon::desktop {

class GlobalShortcutPlugin final : public shell::ShellPlugin {
 public:
  std::string_view name() const override { return "global-shortcut"; }
  bool invoke(std::string_view, shell::InvokeRequest&, shell::DesktopApp&) override { return false; }
};

}  // namespace mirelon::desktop
