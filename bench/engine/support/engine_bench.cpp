/*
 * Helpers the engine benchmarks share: resident memory read from /proc, a fresh data folder whose
 * stem-cache entry links to a prepared cache, the engine made on the null output host, and its
 * shutdown. shut_down takes over the caller's reference, so any other copy the caller keeps alive
 * makes its wait run to the limit.
 */
#include "bench/engine/support/engine_bench.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/output/null_host.h"

namespace mirelon::bench {

std::uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  std::uint64_t resident = 0;
  // statm's first field is the total size and the second the resident size, both in pages; a
  // failed read leaves resident at zero, so the result is 0.
  statm >> pages >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::optional<std::filesystem::path> make_data_folder(const std::filesystem::path& data,
                                                      const std::filesystem::path& cache_folder,
                                                      std::string_view program) {
  std::error_code error;
  std::filesystem::remove_all(data, error);
  std::filesystem::create_directories(data, error);
  // The link target is made absolute so that the link resolves from inside the data folder
  // whatever the working directory is.
  std::filesystem::create_directory_symlink(std::filesystem::absolute(cache_folder), data / "stem-cache", error);
  if (error) {
    std::fprintf(stderr, "%.*s: cannot make %s: %s\n", static_cast<int>(program.size()), program.data(),
                 data.c_str(), error.message().c_str());
    return std::nullopt;
  }
  return data;
}

std::shared_ptr<engine::AudioEngine> engine_on_null_host(std::shared_ptr<engine::EngineEvents> events,
                                                         const std::filesystem::path& data_folder,
                                                         std::shared_ptr<engine::StemPreparer> preparer,
                                                         std::string_view program) {
  auto created = engine::AudioEngine::create({.events = std::move(events),
                                              .data_folder = data_folder,
                                              .host = engine::output::make_null_host(),
                                              .clock = nullptr,
                                              .preparer = std::move(preparer)});
  if (!created) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(),
                 created.error().text.c_str());
    return nullptr;
  }
  return std::move(created).value();
}

void shut_down(std::shared_ptr<engine::AudioEngine> audio, std::chrono::seconds limit) {
  audio->shutdown();
  // Watches the engine without keeping it alive; the loop polls every 10 ms until the engine's own
  // threads have dropped it or the limit passes, then returns either way.
  std::weak_ptr<engine::AudioEngine> ending = audio;
  audio.reset();
  const auto give_up_at = std::chrono::steady_clock::now() + limit;
  while (!ending.expired() && std::chrono::steady_clock::now() < give_up_at) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace mirelon::bench
