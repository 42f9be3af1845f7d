#pragma once
// The engine on the fake output host (EngineHarness) with a ScriptedPreparer,
// and the small steps the song tests share: requests, loads run on a thread
// of their own, playing, reading the slots back.
//
//   SongHarness s;                      // started; no stream yet
//   auto load = s.load_async("song", 1, s.request("song", {"a", "b"}));
//   ... s.preparer->hold_next_preparation() ... s.h.open_stream() ...
//   EXPECT_TRUE(load.get());

#include <cstdint>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "engine/records/song_requests.h"
#include "engine/state/engine_state.h"
#include "tests/engine/songs/support/scripted_preparer.h"
#include "tests/engine/support/engine_harness.h"

namespace mirelon::test {

using LoadAnswer = core::Result<engine::LoadSongResult>;
using PrefetchAnswer = core::Result<engine::PrefetchResult>;

// A load's error text, or "<success>", so that one comparison shows either.
inline std::string error_of(const LoadAnswer& answer) { return answer ? "<success>" : answer.error().text; }

class SongHarness {
 public:
  // Devices "fake:a" (default) and "fake:b" at 48 kHz, and "fake:cd" at
  // 44.1 kHz; the engine started with a stream open on "fake:a", its open
  // done (a stream open restores the active song after it has answered: a
  // song loaded before that restore could have its transport reset by it).
  SongHarness();

  // Selects the device and waits until the open's restore of the active
  // song (a reinstallation, or the start of a re-preparation) is done.
  void select_device(std::string device_id);

  // Stems `ids` of `song`: URL "https://cdn.test/{song}/{id}.m4a?sig=1".
  static std::vector<engine::StemLoadConfig> request(std::string_view song,
                                                     std::initializer_list<std::string_view> ids);
  static std::string url(std::string_view song, std::string_view id);

  LoadAnswer load(std::string song_id, std::uint64_t generation, std::vector<engine::StemLoadConfig> stems);
  std::future<LoadAnswer> load_async(std::string song_id, std::uint64_t generation,
                                     std::vector<engine::StemLoadConfig> stems);
  PrefetchAnswer prefetch(std::string song_id, std::uint64_t generation, std::vector<engine::StemLoadConfig> stems);
  std::future<PrefetchAnswer> prefetch_async(std::string song_id, std::uint64_t generation,
                                             std::vector<engine::StemLoadConfig> stems);

  // The front end asks to play from `frame` (the engine's flag and the
  // mixer's transport), at full gain at once.
  void play(std::uint64_t frame = 0);
  // The left sample of the last frame of `frames` rendered frames.
  float render_left(std::size_t frames);

  // Copies, under the engine lock.
  std::vector<std::string> slot_ids() const;
  std::optional<engine::SongSlot> slot(std::string_view song_id) const;
  std::optional<std::string> active_song() const;
  bool loading(std::string_view song_id) const;
  bool prefetching(std::string_view song_id) const;

  // Whether a native-audio-reprepare thread runs (this process's engines).
  static bool repreparing();
  // Test thread: yields until `done()` holds; false after the wait limit.
  static bool wait_until(const std::function<bool()>& done);

  // The "native-audio:load-progress" payloads so far.
  std::vector<nlohmann::json> progress() const;

  std::shared_ptr<ScriptedPreparer> preparer = std::make_shared<ScriptedPreparer>();
  EngineHarness h;
};

nlohmann::json progress_event(std::string_view song_id, std::uint32_t loaded, std::uint32_t total);
nlohmann::json error_event(std::string_view kind, std::string_view message,
                           std::optional<std::string_view> stem_id = std::nullopt);

}  // namespace mirelon::test
