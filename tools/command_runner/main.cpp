// mirelon-command-runner: drives the application's commands from JSON lines
// for the end-to-end tests (README.md).

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <vector>

#include "tools/command_runner/command_runner.h"
#include "tools/command_runner/runner_options.h"

int main(int argc, char** argv) {
  using namespace mirelon::tools;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  auto options = parse_runner_options(args);
  if (!options.ok() || options->help) {
    if (!options.ok()) std::fprintf(stderr, "mirelon-command-runner: %s\n", options.error().text.c_str());
    std::fputs(kRunnerUsage.data(), options.ok() ? stdout : stderr);
    return options.ok() ? 0 : 2;
  }
  // A reader that goes away ends the output, not the process: the runner
  // still shuts the engine down.
  std::signal(SIGPIPE, SIG_IGN);
  switch (run_command_runner(*options, std::cin, stdout)) {
    case RunOutcome::Finished:
      return 0;
    case RunOutcome::Failed:
      return 1;
    case RunOutcome::Unanswered:
      // Work still running holds the engine; leave without running the
      // destructors of objects it may still use.
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(3);
  }
  return 1;
}
