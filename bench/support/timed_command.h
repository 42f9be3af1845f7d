#pragma once
// Runs an anchor's command line (curl) as a child process and times it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelon::bench {

// The seconds from the start of `args` (args[0] looked up on PATH, the
// environment and standard streams inherited) to its exit; none, with a
// line to standard error naming `who`, when it could not start or did not
// exit with status 0.
std::optional<double> run_timed(std::vector<std::string> args, std::string_view who);

}  // namespace mirelon::bench
