/*
 * Reads command-line arguments from left to right into RunnerOptions. A repeated --host or
 * --data-dir overrides the earlier one. --help does not stop the loop, so an unknown argument
 * after it still fails.
 */
#include "tools/command_runner/runner_options.h"

namespace mirelon::tools {
namespace {

core::Result<HostKind> host_kind(std::string_view name) {
  if (name == "pulse") return HostKind::Pulse;
  if (name == "null") return HostKind::Null;
  if (name == "fake") return HostKind::Fake;
  return core::fail("unknown host `" + std::string(name) + "`, expected pulse, null or fake");
}

}  // namespace

core::Result<RunnerOptions> parse_runner_options(std::span<const std::string_view> args) {
  RunnerOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    // "--host pulse" and "--host=pulse" alike.
    std::string_view name = arg;
    std::optional<std::string_view> value;
    // Only arguments starting with "--" split, at the first '=': "--data-dir=a=b" gives the name
    // "--data-dir" and the value "a=b".
    if (const auto equals = arg.find('='); arg.starts_with("--") && equals != std::string_view::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    }
    if (name != "--host" && name != "--data-dir") {
      return core::fail("unknown argument `" + std::string(arg) + "`");
    }
    if (!value) {
      // The next argument becomes the value even if it starts with "--": "--data-dir --help" sets
      // the folder to "--help".
      if (i + 1 == args.size()) return core::fail(std::string(name) + " needs a value");
      value = args[++i];
    }
    if (name == "--host") {
      core::Result<HostKind> kind = host_kind(*value);
      if (!kind.ok()) return core::fail(std::move(kind).error());
      options.host = *kind;
    } else {
      // Rejects an empty value, as from "--data-dir=".
      if (value->empty()) return core::fail("--data-dir needs a folder");
      options.data_dir = std::filesystem::path(*value);
    }
  }
  return options;
}

}  // namespace mirelon::tools
