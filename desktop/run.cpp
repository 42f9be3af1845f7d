/*
 * Drives the program on the main thread: run_app fills the shell's builder, builds the
 * configuration on a thread of its own and waits for it, builds the shell and runs its loop, then
 * hands the outcome to at_exit while the shell still exists. Failures along the way go to
 * fatal_stop, not back to the caller.
 */
#include "desktop/run.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <optional>
#include <utility>

#include "commands/dispatch/command_table.h"
#include "desktop/fatal_stop.h"
#include "desktop/menu_events.h"
#include "desktop/plugins/global_shortcut_plugin.h"

namespace mirelon::desktop {
namespace {

constexpr char kContextThreadName[] = "mirelon-config";

// Lives in the caller's frame; the thread writes config into it, and the join keeps it alive until
// then.
struct ContextJob {
  const ContextBuilder* build;
  std::optional<shell::ShellConfig> config;
};

void* context_thread_main(void* data) {
  pthread_setname_np(pthread_self(), kContextThreadName);
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->config = (*job->build)();
  } catch (...) {
    job->config.reset();
  }
  return nullptr;
}

shell::ShellConfig build_context_on_its_thread(const RunParams& params) {
  ContextJob job{&params.build_context, std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextThreadStackBytes);
  pthread_t thread;
  // The starter answers with an error number (zero on success), not errno, so that number is what
  // os_error_text reads.
  const int started = params.start_thread(&thread, &attributes, &context_thread_main, &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) fatal_stop("unable to create thread with 8MiB stack: " + os_error_text(started));
  pthread_join(thread, nullptr);
  if (!job.config) fatal_stop(kContextFailedText);
  return std::move(*job.config);
}

}  // namespace

void handle_run_event(shell::DesktopApp& app, shell::RunEvent event) {
  if (event != shell::RunEvent::Exit) return;
  if (auto engine = app.states().get<engine::AudioEngine>()) engine->shutdown();
}

shell::RunOutcome run_app(RunParams params) {
  shell::AppBuilder builder;
  if (params.notification) builder.plugins.push_back(std::move(params.notification));
  builder.command_handler = commands::make_invoke_handler(std::move(params.commands));
  builder.menu_handler = &handle_menu_event;
  builder.plugins.push_back(std::make_unique<GlobalShortcutPlugin>());
  if (params.updater) builder.plugins.push_back(std::move(params.updater));
  if (params.process) builder.plugins.push_back(std::move(params.process));
  builder.setup = [services = std::move(params.setup)](shell::DesktopApp& app) { return setup_app(app, services); };

  shell::ShellConfig config = build_context_on_its_thread(params);
  auto shell = params.build_shell(std::move(builder), std::move(config));
  if (!shell.ok()) fatal_stop("error while running the GTK shell application: " + shell.error().text);
  shell::RunOutcome outcome = shell.value()->run(&handle_run_event);
  if (outcome.setup_error) fatal_stop("Failed to setup app: " + *outcome.setup_error);
  // The program ends here, before the shell's destructor could run.
  if (params.at_exit) params.at_exit(outcome);
  return outcome;
}

void finish_process(const shell::RunOutcome& outcome, char** argv) {
  // _exit skips stdio's buffers and execv discards them, so pending output is written first.
  std::fflush(stdout);
  std::fflush(stderr);
  if (outcome.restart) {
    execv("/proc/self/exe", argv);
    // Reached only when execv failed; errno then holds its cause.
    fatal_stop("could not start the program anew: " + os_error_text(errno));
  }
  _exit(outcome.code);
}

}  // namespace mirelon::desktop
