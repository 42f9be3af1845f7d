#pragma once
// The command runner's command line:
//   mirelon-command-runner [--host pulse|null|fake] [--data-dir DIR]

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace mirelon::tools {

enum class HostKind {
  Pulse,  // the sound server's sinks; fails when no server answers
  Null,   // the silent null output, paced in real time
  Fake,   // the fake host's devices "fake:a" and "fake:b", never rendered
};

struct RunnerOptions {
  HostKind host = HostKind::Null;
  // The data folder the shell reports (the stem cache lives in its
  // "stem-cache"); none: the engine runs without a cache.
  std::optional<std::filesystem::path> data_dir;
  bool help = false;
};

inline constexpr std::string_view kRunnerUsage =
    "usage: mirelon-command-runner [--host pulse|null|fake] [--data-dir DIR]\n"
    "Reads one JSON request per line on standard input and writes every answer,\n"
    "event and channel message as one JSON line on standard output.\n";

// The arguments after the program's name; fails with a text that names the
// bad argument.
core::Result<RunnerOptions> parse_runner_options(std::span<const std::string_view> args);

}  // namespace mirelon::tools
