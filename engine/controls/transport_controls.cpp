// The transport and master controls: play, pause, stop, the master level and
// the crossfade to the next song. Each changes a field or two under the
// engine lock, then posts one command; play, pause and stop also tell the
// front end the transport state they asked for, whether or not the mixer
// took the command. Each reports the transport's state it leaves
// (EngineEvents::transport).

#include <string>
#include <utility>
#include <vector>

#include "core/base/units.h"
#include "engine/audio_engine/audio_engine.h"
#include "engine/audio_engine/transport_position.h"
#include "engine/controls/transport_rules.h"
#include "engine/songs/song_slots.h"

namespace mirelon::engine {

void AudioEngine::play(double offset_sec, double fade_in_sec, double pre_roll_sec) {
  lock_state()->playing = true;
  send_command(play_command(offset_sec, fade_in_sec, pre_roll_sec, status_->sample_rate()));
  // The requested offset, even when the mixer ignores a play while playing.
  events_->position(PositionEvent{requested_position_sec(offset_sec), true, status_->jumps()});
  events_->transport(TransportState::Playing);
}

void AudioEngine::pause() {
  lock_state()->playing = false;
  send_command(core::MixerCommand::Pause{});
  // Normally the position of the last buffer rendered before the pause.
  const TransportPosition at = read_transport(*status_);
  events_->position(PositionEvent{at.seconds, false, at.jumps});
  events_->transport(TransportState::Paused);
}

void AudioEngine::stop() {
  lock_state()->playing = false;
  send_command(core::MixerCommand::Stop{});
  events_->position(PositionEvent{0.0, false, status_->jumps()});
  events_->transport(TransportState::Stopped);
}

void AudioEngine::set_master_volume(double db) {
  lock_state()->master_volume_db = db;
  send_command(core::MixerCommand::SetMasterGain{core::db_to_gain(db)});
}

void AudioEngine::crossfade_out(double duration_sec, bool fade) {
  const std::uint32_t rate = status_->sample_rate();
  std::uint64_t token = 0;
  {
    EngineLock state = lock_state();
    if (!state->active_song) return;
    const std::string song_id = std::move(*state->active_song);
    state->active_song.reset();
    // The mixer keeps its own references to the outgoing song's audio; the
    // slots' compressed stems go after the lock.
    state.release_after_unlock(remove_song_slots(state->slots, song_id));
    state->playing = false;
    token = ++state->crossfade_token;
    state->crossfade_deadline = crossfade_deadline(clock_->now(), duration_sec);
  }
  send_command(crossfade_command(duration_sec, fade, token, rate));
  events_->transport(TransportState::Stopped);
}

}  // namespace mirelon::engine
