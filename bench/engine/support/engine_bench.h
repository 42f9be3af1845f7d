#pragma once
// What the engine's benchmarks share: an events sink that drops what a
// benchmark does not look at, the process's resident memory, a data folder
// around a stem cache folder, the engine on the null output host, and its
// end.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "engine/audio_engine/audio_engine.h"

namespace mirelon::bench {

// The engine's events, dropped; a benchmark overrides those it looks at.
class NoEvents : public engine::EngineEvents {
 public:
  void position(const engine::PositionEvent&) override {}
  void load_progress(const engine::LoadProgressEvent&) override {}
  void error(const engine::EngineErrorEvent&) override {}
  void transport(engine::TransportState) override {}
};

// This process's resident memory (/proc/self/statm).
std::uint64_t resident_bytes();

// Makes `data` afresh as the data folder the engine opens its stem cache in:
// its "stem-cache" is `cache_folder`. None, with a line to standard error
// that `program` begins, when it cannot.
std::optional<std::filesystem::path> make_data_folder(const std::filesystem::path& data,
                                                      const std::filesystem::path& cache_folder,
                                                      std::string_view program);

// The engine on the null output host, its stem cache in `data_folder`, its
// events to `events`, its stems prepared by `preparer` (null: the audio
// core). Null, with a line to standard error that `program` begins, when it
// cannot be made.
std::shared_ptr<engine::AudioEngine> engine_on_null_host(std::shared_ptr<engine::EngineEvents> events,
                                                         const std::filesystem::path& data_folder,
                                                         std::shared_ptr<engine::StemPreparer> preparer,
                                                         std::string_view program);

// Shuts the engine down, drops this reference and waits up to `limit` for
// its threads to let it go, so that none still runs while the process exits.
void shut_down(std::shared_ptr<engine::AudioEngine> audio, std::chrono::seconds limit);

}  // namespace mirelon::bench
