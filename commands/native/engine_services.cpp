/*
 * Builds the EngineServices an AudioEngine runs with under a shell. Events go through a
 * ShellEngineEvents bound to the app handle, the data folder is the handle's, and the output host
 * is taken over from the caller.
 */
#include "commands/native/engine_services.h"

#include <utility>

#include "commands/records/shell_engine_events.h"

namespace mirelon::commands {

engine::EngineServices shell_engine_services(const std::shared_ptr<shell::AppHandle>& app,
                                             std::unique_ptr<engine::output::Host> host) {
  return engine::EngineServices{.events = std::make_shared<ShellEngineEvents>(app),
                                .data_folder = app->data_folder(),
                                .host = std::move(host),
                                .clock = nullptr,
                                .preparer = nullptr};
}

}  // namespace mirelon::commands
