// How each command changes the mixer. Commands apply at the buffer
// boundary, strictly in the order posted; level and pan changes then ramp
// over the following frames. Whatever a command replaces or cannot use is
// retired, never freed here.

#include <algorithm>
#include <cmath>
#include <variant>

#include "core/mixer/mixer.h"

namespace mirelon::core {

// Pops commands until the queue is empty, reusing one MixerCommand, and std::visit sends each
// payload to the apply overload for its type, so commands take effect one after another in queue
// order.
void Mixer::drain_commands() noexcept {
  CommandQueue& commands = *shared_.commands;
  MixerCommand command;
  while (commands.try_pop(command)) {
    std::visit([this](const auto& payload) { apply(payload); }, command.payload);
  }
}

// Null when no song is loaded or the index is at or past voice_count, so a voice command naming a
// missing voice does nothing.
StemVoice* Mixer::voice_of(std::uint64_t voice) noexcept {
  if (current_ == nullptr || voice >= current_->voice_count) return nullptr;
  return &current_->voices[voice];
}

// A channel past the last output falls onto the last one: with 2 channels, channel 5 becomes 1.
std::uint16_t Mixer::clamp_channel(std::uint16_t channel) const noexcept {
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(channel, channels_ - 1));
}

// Jumps straight to the new position when ramps are off or the move is within kRampEpsilon of
// where the pan ramp stands; otherwise it ramps over gain_ramp_frames_ frames.
void Mixer::pan_voice(StemVoice& voice, float pan) const noexcept {
  const float position = clamp_pan(pan);
  if (gain_ramp_frames_ == 0 || std::fabs(position - voice.pan_ramp.current) <= kRampEpsilon) {
    voice.set_pan_at_once(position);
  } else {
    voice.pan_ramp.retarget(position, gain_ramp_frames_);
  }
}

// Takes ownership of the posted table, where null means no song. It clamps every voice's outputs
// to the channels there are and installs the song stopped, with the transport and meters reset.
void Mixer::apply(MixerCommand::SetSong command) noexcept {
  std::unique_ptr<SongTable> table(command.table);
  if (table != nullptr) {
    for (std::uint64_t v = 0; v < table->voice_count; ++v) {
      StemVoice& voice = table->voices[v];
      voice.left = clamp_channel(voice.left);
      voice.right = clamp_channel(voice.right);
    }
  }
  retire_table(current_);
  current_ = std::move(table);
  playing_ = false;
  transport_gain_ = {};
  reset_meters();
}

void Mixer::apply(MixerCommand::Play command) noexcept {
  // Ignored while already playing or with no song; pre-roll only counts when the song has a click
  // voice.
  if (playing_ || current_ == nullptr) return;
  const float transport_before = transport_gain_.current;
  clear_cue_slots();
  SongTable& table = *current_;
  table.position = command.start_frame;
  table.jump_armed = false;
  table.jump_fade_left = 0;
  table.pre_roll = table.click_voice ? command.pre_roll_frames : 0;
  // With a fade, each voice's gain restarts at start_gain and ramps back to the target it already
  // had: start_gain 0, target 0.8 and 4800 frames rise from 0 to 0.8 over 4800 frames.
  if (command.fade_frames > 0) {
    for (std::uint64_t v = 0; v < table.voice_count; ++v) {
      LinearRamp& gain = table.voices[v].gain;
      const float target = gain.target;
      gain = {command.start_gain, command.start_gain, 0.0f, 0};
      gain.retarget(target, command.fade_frames);
    }
  }
  playing_ = true;
  // A transport that had fully faded (0 or below) rises from a reset ramp; one still part way down
  // from a pause turns back up from where it stands.
  if (transport_before <= 0.0f) transport_gain_ = {};
  transport_gain_.retarget(1.0f, transport_ramp_frames_);
}

// Unlike Stop, the transport fades out over transport_ramp_frames_ frames instead of cutting, and
// the position and any armed jump stay as they are.
void Mixer::apply(MixerCommand::Pause) noexcept {
  if (!playing_) return;
  clear_cue_slots();
  playing_ = false;
  transport_gain_.retarget(0.0f, transport_ramp_frames_);
}

// Runs even when already stopped: cue slots clear and the transport gain resets at once; with a
// song, the position returns to 0 and any jump, jump fade or pre-roll is dropped.
void Mixer::apply(MixerCommand::Stop) noexcept {
  clear_cue_slots();
  playing_ = false;
  transport_gain_ = {};
  if (current_ == nullptr) return;
  current_->position = 0;
  current_->jump_armed = false;
  current_->jump_fade_left = 0;
  current_->pre_roll = 0;
}

void Mixer::apply(MixerCommand::Seek command) noexcept {
  clear_cue_slots();
  if (current_ == nullptr) return;
  // A seek cuts at once: no crossfade from the old position.
  current_->position = command.frame;
  current_->jump_armed = false;
  current_->jump_fade_left = 0;
  current_->pre_roll = 0;
}

void Mixer::apply(MixerCommand::ScheduleJump command) noexcept {
  if (current_ == nullptr) return;
  // A jump from a frame already passed is not armed; a new jump replaces a
  // pending one.
  current_->jump_armed = command.at_frame >= current_->position;
  current_->jump_at = command.at_frame;
  current_->jump_to = command.to_frame;
}

void Mixer::apply(MixerCommand::SetStemGain command) noexcept {
  if (StemVoice* voice = voice_of(command.voice)) voice->gain.retarget(command.gain, gain_ramp_frames_);
}

void Mixer::apply(MixerCommand::SetStemPan command) noexcept {
  if (StemVoice* voice = voice_of(command.voice)) pan_voice(*voice, command.pan);
}

// Mute and solo are refigured over the whole table, since soloing one voice changes what every
// other voice hears.
void Mixer::apply(MixerCommand::SetStemMute command) noexcept {
  if (StemVoice* voice = voice_of(command.voice)) {
    voice->muted = command.muted;
    current_->update_mute_solo_gains(gain_ramp_frames_);
  }
}

void Mixer::apply(MixerCommand::SetStemSolo command) noexcept {
  if (StemVoice* voice = voice_of(command.voice)) {
    voice->soloed = command.soloed;
    current_->update_mute_solo_gains(gain_ramp_frames_);
  }
}

void Mixer::apply(MixerCommand::SetMasterGain command) noexcept {
  master_gain_.retarget(command.gain, gain_ramp_frames_);
}

void Mixer::apply(MixerCommand::SetSongFade command) noexcept {
  if (current_ != nullptr) current_->fade.retarget(command.target, command.frames);
}

void Mixer::apply(MixerCommand::SetStemOutputs command) noexcept {
  if (StemVoice* voice = voice_of(command.voice)) {
    voice->single_output = command.left == command.right;
    voice->left = clamp_channel(command.left);
    voice->right = clamp_channel(command.right);
  }
}

// The posted reference is adopted either way: a source for a missing voice is retired unused, and
// a replaced source is retired before the new one takes its place.
void Mixer::apply(MixerCommand::SwapStemSource command) noexcept {
  Ref<PcmSource> source = Ref<PcmSource>::adopt(command.source);
  StemVoice* voice = voice_of(command.voice);
  if (voice == nullptr) {
    retire(RetiredObject::pcm(std::move(source)));
    return;
  }
  if (voice->source) retire(RetiredObject::pcm(std::move(voice->source)));
  voice->source = std::move(source);
}

// Disabling clears pending cues and leaves the cue voice muted and unsoloed. A cue voice is added
// only when enabling and a voice slot is free; a new one takes gain, pan and mute and solo levels
// at once (ramp_frames 0), while an existing one ramps them over gain_ramp_frames_.
void Mixer::apply(MixerCommand::SetCueChannel command) noexcept {
  if (!command.enabled) clear_cue_slots();
  if (current_ == nullptr) return;
  SongTable& table = *current_;
  const float pan = clamp_pan(command.pan);
  std::uint32_t ramp_frames = 0;
  std::uint64_t index = 0;
  if (!table.cue_voice) {
    if (!command.enabled || table.voice_count >= kMaxVoices) return;
    index = table.voice_count++;
    table.cue_voice = index;
    StemVoice& voice = table.voices[index];
    voice.gain = {command.gain, command.gain, 0.0f, 0};
    voice.set_pan_at_once(pan);
  } else {
    index = *table.cue_voice;
    StemVoice& voice = table.voices[index];
    voice.gain.retarget(command.gain, gain_ramp_frames_);
    pan_voice(voice, pan);
    ramp_frames = gain_ramp_frames_;
  }
  StemVoice& voice = table.voices[index];
  voice.muted = command.muted || !command.enabled;
  voice.soloed = command.soloed && command.enabled;
  voice.single_output = command.left == command.right;
  voice.left = clamp_channel(command.left);
  voice.right = clamp_channel(command.right);
  table.update_mute_solo_gains(ramp_frames);
}

// Takes the first free cue slot; with no song, no cue voice or every slot busy, the clip is
// retired unplayed.
void Mixer::apply(MixerCommand::ScheduleCue command) noexcept {
  Ref<CueClip> clip = Ref<CueClip>::adopt(command.clip);
  if (current_ != nullptr && current_->cue_voice) {
    for (CueSlot& slot : current_->cue_slots) {
      if (!slot.clip) {
        slot.clip = std::move(clip);
        slot.start_frame = command.start_frame;
        slot.read_index = 0;
        slot.started = false;
        return;
      }
    }
  }
  retire(RetiredObject::clip(std::move(clip)));
}

void Mixer::apply(MixerCommand::CancelCues) noexcept { clear_cue_slots(); }

// An existing click voice swaps its track, even for none, and without a track it cannot stay
// soloed. A new click voice is added only for a real track when a voice slot is free, and its
// levels apply at once (ramp 0).
void Mixer::apply(MixerCommand::SetClick command) noexcept {
  Ref<ClickTrack> track = Ref<ClickTrack>::adopt(command.track);
  if (current_ == nullptr) {
    retire(RetiredObject::click(std::move(track)));
    return;
  }
  SongTable& table = *current_;
  const float pan = clamp_pan(command.pan);
  const bool has_track = static_cast<bool>(track);
  const auto configure = [&](StemVoice& voice) {
    voice.muted = command.muted;
    voice.soloed = has_track && command.soloed;
    voice.single_output = command.left == command.right;
    voice.left = clamp_channel(command.left);
    voice.right = clamp_channel(command.right);
  };
  if (table.click_voice) {
    StemVoice& voice = table.voices[*table.click_voice];
    if (voice.click) retire(RetiredObject::click(std::move(voice.click)));
    voice.click = std::move(track);
    voice.gain.retarget(command.gain, gain_ramp_frames_);
    pan_voice(voice, pan);
    configure(voice);
    table.update_mute_solo_gains(gain_ramp_frames_);
    return;
  }
  if (!has_track) return;
  if (table.voice_count >= kMaxVoices) {
    retire(RetiredObject::click(std::move(track)));
    return;
  }
  const std::uint64_t index = table.voice_count++;
  table.click_voice = index;
  StemVoice& voice = table.voices[index];
  voice.click = std::move(track);
  voice.gain = {command.gain, command.gain, 0.0f, 0};
  voice.set_pan_at_once(pan);
  configure(voice);
  table.update_mute_solo_gains(0);
}

// The token is kept even without a song. The song stops, fades every voice to target over at least
// one frame when asked to, and becomes the outgoing song, retiring any song still fading out from
// before.
void Mixer::apply(MixerCommand::CrossfadeOut command) noexcept {
  crossfade_token_ = command.token;
  if (current_ == nullptr) return;
  playing_ = false;
  if (command.fade) {
    const std::uint32_t frames = std::max<std::uint32_t>(command.frames, 1);
    for (std::uint64_t v = 0; v < current_->voice_count; ++v) {
      current_->voices[v].gain.retarget(command.target, frames);
    }
  }
  retire_table(outgoing_);
  outgoing_ = std::move(current_);
}

// Only the crossfade that set the current token can end: after CrossfadeOut with token 7 and then
// 8, an EndCrossfade for 7 is ignored.
void Mixer::apply(MixerCommand::EndCrossfade command) noexcept {
  if (command.token == crossfade_token_) retire_table(outgoing_);
}

// Leaves the outgoing song alone, so a crossfade in progress keeps playing out.
void Mixer::apply(MixerCommand::UnloadSong) noexcept {
  playing_ = false;
  transport_gain_ = {};
  retire_table(current_);
  reset_meters();
}

}  // namespace mirelon::core
