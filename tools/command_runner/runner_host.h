#pragma once
// The output host the runner's engine plays on, as the --host option says.

#include <memory>

#include "core/base/result.h"
#include "engine/output/output.h"
#include "tools/command_runner/runner_options.h"

namespace mirelon::tools {

// Blocks up to 3 s while a sound server is tried (pulse). Fails with
// "no sound server: ..." when pulse was asked for and none answers.
core::Result<std::unique_ptr<engine::output::Host>> open_runner_host(HostKind kind);

}  // namespace mirelon::tools
