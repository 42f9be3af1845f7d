/*
 * Spawns a command as a child process, waits for it, and measures its run time with the steady
 * clock. A failed start, an abnormal exit or a non-zero status yields no value and a message on
 * standard error.
 */
#include "bench/support/timed_command.h"

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>

extern char** environ;

namespace mirelon::bench {

std::optional<double> run_timed(std::vector<std::string> args, std::string_view who) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // `who` is a string_view and may lack a terminator, so it is printed with "%.*s" and this
  // explicit length.
  const int name_length = static_cast<int>(who.size());
  // Flushing first makes our buffered output reach the shared stdout before the child writes its
  // own.
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "%.*s: cannot start %s\n", name_length, who.data(), argv[0]);
    return std::nullopt;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%.*s: %s failed\n", name_length, who.data(), argv[0]);
    return std::nullopt;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace mirelon::bench
