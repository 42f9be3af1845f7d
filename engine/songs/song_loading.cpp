#include "engine/songs/song_loading.h"

#include <utility>

#include <fmt/format.h>

#include "core/cache/stem_cache.h"
#include "core/mixer/song_table.h"
#include "engine/songs/song_slots.h"
#include "engine/state/pushed_stems.h"

namespace mirelon::engine {

std::string too_many_stems_text(std::size_t count) {
  return fmt::format("too many stems ({} > {})", count, kMaxSongStems);
}

bool is_registered(const TextMap<LoadInFlight>& in_flight, std::string_view song_id,
                   const SharedCancelToken& token) noexcept {
  const auto found = in_flight.find(song_id);
  return found != in_flight.end() && found->second.token == token;
}

void remove_in_flight(TextMap<LoadInFlight>& in_flight, std::string_view song_id, const SharedCancelToken& token) {
  const auto found = in_flight.find(song_id);
  if (found != in_flight.end() && found->second.token == token) in_flight.erase(found);
}

InFlightEntry::~InFlightEntry() {
  EngineLock state = engine_.lock_state();
  remove_in_flight((*state).*map_, song_id_, token_);
}

std::vector<core::StemJob> build_stem_jobs(EngineState& state, std::span<const StemLoadConfig> stems) {
  std::vector<core::StemJob> jobs;
  jobs.reserve(stems.size());
  for (std::size_t i = 0; i < stems.size(); ++i) {
    core::StemJob job{.stem_id = stems[i].stem_id, .url = stems[i].url, .index = i, .pushed = nullptr};
    if (core::SharedBytes pushed = take_pushed_stem_bytes(state, core::stem_cache_key(stems[i].url))) {
      job.pushed = core::StemSource::from_shared_bytes(std::move(pushed));
    }
    jobs.push_back(std::move(job));
  }
  return jobs;
}

bool needs_rate_pass(const AudioEngine& engine, const PreparedRate& prepared) noexcept {
  const std::uint32_t stream_rate = engine.status().sample_rate();
  return stream_rate != 0 && stream_rate != prepared.rate && prepared.passes < kMaxRatePasses;
}

core::Status prepare_at_stream_rate(AudioEngine& engine, std::vector<core::StemOutcome>& outcomes,
                                    PreparedRate& prepared) {
  const std::uint32_t stream_rate = engine.status().sample_rate();
  ++prepared.passes;
  for (core::StemOutcome& outcome : outcomes) {
    auto again = engine.preparer().prepare_stem(outcome.source->bytes(), stream_rate);
    if (!again) return core::fail(std::move(again).error());
    outcome.pcm = std::move(again).value();
  }
  prepared.rate = stream_rate;
  return {};
}

core::Status install_voice_table(AudioEngine& engine, std::span<const core::TrackSpec> table) {
  auto built = core::SongTable::build(table);
  if (!built) return core::fail(std::move(built).error());
  (void)engine.send_command(core::MixerCommand::set_song(std::move(built).value()));
  return {};
}

}  // namespace mirelon::engine
