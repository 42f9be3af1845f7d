#pragma once
// The program's life: the shell's builder filled in order (notification
// plugin, command handler, menu handler, global-shortcut, updater and
// process plugins, setup step), the configuration built on a thread with an
// 8 MiB stack, the shell built from it and its event loop run until the
// exit event, on which the engine is shut down. The entry takes the
// configuration builder and the backend as parameters, so tests and
// benchmarks run this code with their own pages and shells.

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <memory>

#include "commands/dispatch/command_services.h"
#include "core/base/result.h"
#include "desktop/setup.h"
#include "shell/api/desktop_app.h"

namespace mirelon::desktop {

inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;
inline constexpr std::string_view kContextFailedText =
    "the GTK shell's generated configuration context failed during its creation";

using ContextBuilder = std::function<shell::ShellConfig()>;
using ShellFactory =
    std::function<core::Result<std::unique_ptr<shell::DesktopShell>>(shell::AppBuilder, shell::ShellConfig)>;
using ThreadStarter = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

struct RunParams {
  // Runs on the context thread; an exception that leaves it is a failed
  // context.
  ContextBuilder build_context;
  ShellFactory build_shell;
  SetupServices setup;
  commands::CommandServices commands;
  // The program's plugins, added in this order around the global-shortcut
  // plugin, which run adds itself.
  std::unique_ptr<shell::ShellPlugin> notification;
  std::unique_ptr<shell::ShellPlugin> updater;
  std::unique_ptr<shell::ShellPlugin> process;
  // How the context thread is started (tests make it fail).
  ThreadStarter start_thread = &pthread_create;
  // Called when the loop has ended, with the shell still alive; the
  // program's finishes the process there.
  std::function<void(const shell::RunOutcome&)> at_exit;
};

// Main thread. Runs the program until its event loop ends and answers how
// it ended; every fatal stop on the way ends the process with status 101.
shell::RunOutcome run_app(RunParams params);

// Main thread. The engine shut down on the exit event; other events pass.
void handle_run_event(shell::DesktopApp& app, shell::RunEvent event);

// Main thread; never returns. The end of the exit path: a restart when
// asked (the same program and arguments), else standard streams flushed and
// the process ended with the loop's code. No destructors run: detached
// threads (MIDI, uploads, a sign-in) may still use what they would free.
[[noreturn]] void finish_process(const shell::RunOutcome& outcome, char** argv);

}  // namespace mirelon::desktop
