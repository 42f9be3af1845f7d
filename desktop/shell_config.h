#pragma once
// The compiled-in configuration in the shell's terms: identity, windows,
// the default window icon, the asset protocol over the embedded front end
// (with each page's content-security policy), the window's command access
// and the plugins' settings. The shell keeps the context alive through what
// it is given.

#include <memory>

#include "config/app_context.h"
#include "shell/api/desktop_app.h"

namespace mirelon::desktop {

// Any thread (the context thread).
shell::ShellConfig shell_config_of(std::shared_ptr<const config::AppContext> context);

}  // namespace mirelon::desktop
