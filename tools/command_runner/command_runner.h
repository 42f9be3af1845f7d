#pragma once
// The command runner: the real AudioEngine and command dispatcher on the
// headless shell, fed request lines and printing every answer, event and
// channel message as a line (README.md has the protocol).
//
// The calling thread is the shell's main thread: it reads the input and
// runs each call there, synchronous commands to their end, asynchronous
// ones handed to the shell's run time. A printer thread follows the shell's
// recording and writes each record as it arrives, taking it out of the log:
// the runner holds only what is not printed yet and the request ids of the
// calls not answered yet, however long it runs. When the input ends the
// runner waits for every call's answer, shuts the engine down, waits for its
// threads to end and prints what they emitted last.

#include <cstdio>
#include <istream>

#include "tools/command_runner/runner_options.h"

namespace mirelon::tools {

// How the run ended, for the process's exit status.
enum class RunOutcome {
  Finished,    // every call answered, the engine ended
  Unanswered,  // a call still had no answer after the wait limit
  Failed,      // no engine: the host or the data folder could not be set up
};

// Blocks until `input` ends and the engine has shut down. Lines go to
// `output`, flushed one by one; diagnostics to standard error.
RunOutcome run_command_runner(const RunnerOptions& options, std::istream& input, std::FILE* output);

}  // namespace mirelon::tools
