/*
 * Re-prepares every kept song slot at a new output rate on a background thread, then puts the
 * active song back into the mixer. start_reprepare_thread gives reprepare_slots its own engine
 * reference. reprepare_slots takes a snapshot of the slot ids under the lock, active song first,
 * and visits each one through reprepare_song. Each visit copies the stem sources under the lock,
 * prepares them without it, then takes the lock again and checks the stream generation before
 * swapping the new audio into the slot. A newer stream generation, seen at either lock, stops the
 * whole walk.
 */
#include "engine/songs/reprepare.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/diagnostics.h"
#include "core/base/units.h"
#include "engine/audio_engine/named_thread.h"
#include "engine/songs/song_loading.h"
#include "engine/songs/song_slots.h"

namespace mirelon::engine {
namespace {

// Engine lock held. Every kept song, the active one first, the others in
// slot-list order.
std::vector<std::string> songs_in_order(const EngineState& state) {
  std::vector<std::string> ids;
  for (const SongSlot& slot : state.slots) ids.push_back(slot.song_id);
  if (state.active_song) {
    const auto active = std::ranges::find(ids, *state.active_song);
    // Only the active id moves to the front; the others keep their order. For example [a, b, c, d]
    // with c active becomes [c, a, b, d].
    if (active != ids.end()) std::rotate(ids.begin(), active, active + 1);
  }
  return ids;
}

// Stop ends the walk over all remaining songs; Next goes on to the following one.
enum class Visit { Next, Stop };

Visit reprepare_song(AudioEngine& engine, const std::string& song_id, std::uint64_t stream_generation,
                     std::uint32_t rate, double position_sec) {
  std::vector<core::Ref<core::StemSource>> sources;
  {
    EngineLock state = engine.lock_state();
    // A newer stream has opened since this walk began, so nothing more is touched.
    if (state->stream_generation != stream_generation) return Visit::Stop;
    const SongSlot* slot = find_song_slot(state->slots, song_id);
    // The slot was evicted, or it already plays at this rate.
    if (slot == nullptr || slot->sample_rate == rate) return Visit::Next;
    // The source references are copied so that the slow preparation below can run without the
    // lock.
    for (const StemRecord& stem : slot->stems) sources.push_back(stem.source);
  }

  std::vector<core::Ref<core::PcmSource>> prepared;
  prepared.reserve(sources.size());
  std::optional<core::Error> failure;
  for (const core::Ref<core::StemSource>& source : sources) {
    auto again = engine.preparer().prepare_stem(source->bytes(), rate);
    // The first failure ends the loop, so prepared holds only the stems that came before it.
    if (!again) {
      failure = std::move(again).error();
      break;
    }
    prepared.push_back(std::move(again).value());
  }
  // Reported without a stem id: the song as a whole cannot play at this rate.
  if (failure) {
    failure->stem_id.reset();
    engine.emit_engine_error(*failure);
  }

  EngineLock state = engine.lock_state();
  // Checked again because a stream may have opened while the stems were being prepared.
  if (state->stream_generation != stream_generation) return Visit::Stop;
  if (failure) {
    // The song cannot play at this rate: it goes, and the page loads it
    // again if it wants it.
    state.release_after_unlock(remove_song_slots(state->slots, song_id));
    if (state->active_song == song_id) state->active_song.reset();
    return Visit::Next;
  }
  const bool active = state->active_song == song_id;
  const bool playing = state->playing;
  SongSlot* slot = find_song_slot(state->slots, song_id);
  // The slot may have been removed, or replaced at the new rate, while the lock was released.
  if (slot == nullptr || slot->sample_rate == rate) return Visit::Next;
  // The audio at the old rate goes after the lock.
  for (std::size_t i = 0; i < prepared.size() && i < slot->stems.size(); ++i) {
    // The swap leaves the old-rate audio in prepared, which is then released after the lock.
    std::swap(slot->stems[i].pcm, prepared[i]);
  }
  state.release_after_unlock(std::move(prepared));
  slot->sample_rate = rate;
  // Frame counts change with the rate, so the duration is recomputed from the longest stem.
  slot->duration_sec = slot_duration_sec(*slot);
  if (!active) return Visit::Next;
  // The table is copied while the slot is still guarded, and reinstall_song runs unlocked because
  // it posts commands.
  const std::vector<core::TrackSpec> table = track_list(*slot);
  state.unlock();
  engine.reinstall_song(table, position_sec, playing);
  return Visit::Next;
}

}  // namespace

void reprepare_slots(const std::shared_ptr<AudioEngine>& engine, std::uint64_t stream_generation,
                     std::uint32_t rate, double position_sec) {
  std::vector<std::string> songs;
  {
    EngineLock state = engine->lock_state();
    songs = songs_in_order(*state);
  }
  for (const std::string& song_id : songs) {
    if (reprepare_song(*engine, song_id, stream_generation, rate, position_sec) == Visit::Stop) return;
  }
}

void start_reprepare_thread(std::shared_ptr<AudioEngine> engine, std::uint64_t stream_generation,
                            std::uint32_t rate, double position_sec) {
  const core::Status started =
      start_named_thread(kReprepareThreadName, [engine = std::move(engine), stream_generation, rate, position_sec] {
        reprepare_slots(engine, stream_generation, rate, position_sec);
      });
  if (!started) {
    core::diagnostic(fmt::format("[native-audio] could not start the re-preparation: {}", started.error().text));
  }
}

void AudioEngine::reinstall_song(std::span<const core::TrackSpec> table, double position_sec, bool playing) {
  if (auto installed = install_voice_table(*this, table); !installed) {
    core::diagnostic(fmt::format("[native-audio] song not reinstalled: {}", installed.error().text));
    return;
  }
  // The frame is taken at the mixer's current rate. For example, 2.5 s at 48000 Hz gives frame
  // 120000.
  const std::uint64_t frame = core::seconds_to_frames(position_sec, status().sample_rate());
  // Playback restarts at that frame with no pre-roll and no fade. A stopped song is only moved
  // with a seek, and not at all when it sits at frame 0.
  if (playing) {
    (void)send_command(core::MixerCommand::Play{.start_frame = frame, .pre_roll_frames = 0, .fade_frames = 0,
                                                .start_gain = 0.0f});
  } else if (frame != 0) {
    (void)send_command(core::MixerCommand::Seek{frame});
  }
}

}  // namespace mirelon::engine
