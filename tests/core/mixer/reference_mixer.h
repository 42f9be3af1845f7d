/*
 * ReferenceMixer holds a current song table, an outgoing table kept alive until a matching
 * crossfade token arrives, four loop slots, and the master, transport and loop-gain ramps. Its
 * command methods change that state directly, with no queue. Each render first frees cue slots
 * played out and loops faded out in the previous buffer. It then mixes the current song (only
 * while playing or while the transport is above zero or still ramping), the outgoing song and the
 * loops, and applies the master gain, zeroing any non-finite sample. Per-voice sums and peaks
 * build up across renders, and a meter snapshot is published once a meter period of frames has
 * passed.
 */
#pragma once
// A frame-by-frame model of the mixer, written straight from its rules and
// with no regard for speed: for each frame, each voice in order advances its
// ramps, mixes, and adds into the interleaved buffer. The real mixer works
// in planar blocks with fast paths; the differential test holds the two to
// the same bits.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "core/mixer/mixer.h"

namespace mirelon::core::test {

class ReferenceMixer {
 public:
  // At least one channel. The gain ramp lasts 10 ms and the transport ramp 5 ms, and meters
  // publish every thirtieth of a second: at 48000 Hz that is 480, 240 and 1600 frames. The master
  // starts at its value with no ramp.
  ReferenceMixer(std::uint32_t rate, std::uint64_t channels, float master)
      : channels_(std::max<std::uint64_t>(channels, 1)),
        gain_frames_(static_cast<std::uint32_t>(rate * 0.01)),
        transport_frames_(static_cast<std::uint32_t>(rate * 0.005)),
        meter_period_(std::max<std::uint64_t>(rate / 30, 1)),
        master_{master, master, 0.0f, 0} {}

  // --- Commands -------------------------------------------------------------

  void set_song(std::unique_ptr<SongTable> table) {
    // Outputs are clamped to the last channel when the table is installed.
    for (std::uint64_t v = 0; v < table->voice_count; ++v) {
      table->voices[v].left = clamp(table->voices[v].left);
      table->voices[v].right = clamp(table->voices[v].right);
    }
    current_ = std::move(table);
    // A new song starts stopped with the transport at zero, with no ramp down, and the previous
    // table is destroyed.
    playing_ = false;
    transport_ = {};
    reset_meters();
  }
  // Ignored while playing or without a song.
  void play(std::uint64_t start, std::uint64_t pre_roll, std::uint32_t fade, float start_gain) {
    if (playing_ || !current_) return;
    // The transport level is read before anything changes, to decide below whether to climb from
    // zero or from where a pause fade left it.
    const float t0 = transport_.current;
    clear_cues();
    current_->position = start;
    current_->jump_armed = false;
    current_->jump_fade_left = 0;
    // A pre-roll only counts when the song has a click voice.
    current_->pre_roll = current_->click_voice ? pre_roll : 0;
    // Each voice restarts from start_gain and ramps to the target it already had.
    if (fade > 0) {
      for (std::uint64_t v = 0; v < current_->voice_count; ++v) {
        LinearRamp& gain = current_->voices[v].gain;
        const float target = gain.target;
        gain = {start_gain, start_gain, 0.0f, 0};
        gain.retarget(target, fade);
      }
    }
    playing_ = true;
    // From a transport still part way down, for example down[99] after 100 frames of a pause, the
    // climb to 1 starts from that level.
    if (t0 <= 0.0f) transport_ = {};
    transport_.retarget(1.0f, transport_frames_);
  }
  void pause() {
    // The transport ramps down, and render keeps running the song until it reaches zero.
    if (!playing_) return;
    clear_cues();
    playing_ = false;
    transport_.retarget(0.0f, transport_frames_);
  }
  void stop() {
    // Unlike a pause, the transport drops to zero at once, and the cues are cleared even without a
    // song.
    clear_cues();
    playing_ = false;
    transport_ = {};
    if (!current_) return;
    current_->position = 0;
    current_->jump_armed = false;
    current_->jump_fade_left = 0;
    current_->pre_roll = 0;
  }
  void seek(std::uint64_t frame) {
    // No crossfade; any armed jump and any pre-roll are dropped.
    clear_cues();
    if (!current_) return;
    current_->position = frame;
    current_->jump_armed = false;
    current_->jump_fade_left = 0;
    current_->pre_roll = 0;
  }
  void schedule_jump(std::uint64_t at, std::uint64_t to) {
    if (!current_) return;
    // Armed only when the jump point is not behind the position. With position 1100 and jump_at
    // 1050 nothing is armed. A later call replaces the earlier jump.
    current_->jump_armed = at >= current_->position;
    current_->jump_at = at;
    current_->jump_to = to;
  }
  void set_gain(std::uint64_t v, float gain) {
    // voice_of returns null for an index past the voice count, so commands for missing voices do
    // nothing.
    if (StemVoice* voice = voice_of(v)) voice->gain.retarget(gain, gain_frames_);
  }
  void set_pan(std::uint64_t v, float pan) {
    if (StemVoice* voice = voice_of(v)) pan_to(*voice, pan);
  }
  void set_mute(std::uint64_t v, bool muted) {
    if (StemVoice* voice = voice_of(v)) {
      voice->muted = muted;
      // Mute and solo gains are recomputed for the whole table over the gain ramp, since a solo on
      // one voice silences the others.
      current_->update_mute_solo_gains(gain_frames_);
    }
  }
  void set_solo(std::uint64_t v, bool soloed) {
    if (StemVoice* voice = voice_of(v)) {
      voice->soloed = soloed;
      current_->update_mute_solo_gains(gain_frames_);
    }
  }
  void set_master(float gain) { master_.retarget(gain, gain_frames_); }
  void set_fade(float target, std::uint32_t frames) {
    if (current_) current_->fade.retarget(target, frames);
  }
  void set_outputs(std::uint64_t v, std::uint16_t left, std::uint16_t right) {
    if (StemVoice* voice = voice_of(v)) {
      // single_output is decided on the raw values before clamping. So 7 and 7 is single, while 2
      // and 3 stay two outputs even when both clamp to channel 1.
      voice->single_output = left == right;
      voice->left = clamp(left);
      voice->right = clamp(right);
    }
  }
  void swap_source(std::uint64_t v, Ref<PcmSource> source) {
    if (StemVoice* voice = voice_of(v)) voice->source = std::move(source);
  }
  // Disabling empties the cue slots first. A missing cue voice is appended only when enabled and
  // fewer than 32 voices exist, taking its gain and pan at once. An existing cue voice ramps them
  // over gain_frames_. The voice is muted while disabled and soloed only while enabled.
  void set_cue_channel(const MixerCommand::SetCueChannel& c) {
    if (!c.enabled) clear_cues();
    if (!current_) return;
    SongTable& t = *current_;
    std::uint32_t n = 0;
    std::uint64_t i = 0;
    if (!t.cue_voice) {
      if (!c.enabled || t.voice_count >= 32) return;
      i = t.voice_count++;
      t.cue_voice = i;
      t.voices[i].gain = {c.gain, c.gain, 0.0f, 0};
      t.voices[i].set_pan_at_once(std::clamp(c.pan, -1.0f, 1.0f));
    } else {
      i = *t.cue_voice;
      t.voices[i].gain.retarget(c.gain, gain_frames_);
      pan_to(t.voices[i], c.pan);
      n = gain_frames_;
    }
    StemVoice& voice = t.voices[i];
    voice.muted = c.muted || !c.enabled;
    voice.soloed = c.soloed && c.enabled;
    voice.single_output = c.left == c.right;
    voice.left = clamp(c.left);
    voice.right = clamp(c.right);
    // n is 0 for a newly appended voice, so its mute-solo gains apply at once. For an existing
    // voice n is the gain ramp length.
    t.update_mute_solo_gains(n);
  }
  // The clip takes the first empty slot. With no cue voice, or with all slots full, it is not
  // kept.
  void schedule_cue(std::uint64_t start, Ref<CueClip> clip) {
    if (!current_ || !current_->cue_voice) return;
    for (CueSlot& slot : current_->cue_slots) {
      if (!slot.clip) {
        slot = {std::move(clip), start, 0, false};
        return;
      }
    }
  }
  void cancel_cues() { clear_cues(); }
  // A solo counts only with a track. An existing click voice gets the new track, which may be
  // null, and ramps its gain and pan. A new voice is appended only with a track and room below 32,
  // with everything applied at once.
  void set_click(const MixerCommand::SetClick& c, Ref<ClickTrack> track) {
    if (!current_) return;
    SongTable& t = *current_;
    const bool has_track = static_cast<bool>(track);
    const auto configure = [&](StemVoice& voice) {
      voice.muted = c.muted;
      voice.soloed = has_track && c.soloed;
      voice.single_output = c.left == c.right;
      voice.left = clamp(c.left);
      voice.right = clamp(c.right);
    };
    if (t.click_voice) {
      StemVoice& voice = t.voices[*t.click_voice];
      voice.click = std::move(track);
      voice.gain.retarget(c.gain, gain_frames_);
      pan_to(voice, c.pan);
      configure(voice);
      t.update_mute_solo_gains(gain_frames_);
      return;
    }
    if (!has_track || t.voice_count >= 32) return;
    const std::uint64_t i = t.voice_count++;
    t.click_voice = i;
    StemVoice& voice = t.voices[i];
    voice.click = std::move(track);
    voice.gain = {c.gain, c.gain, 0.0f, 0};
    voice.set_pan_at_once(std::clamp(c.pan, -1.0f, 1.0f));
    configure(voice);
    t.update_mute_solo_gains(0);
  }
  // The token is stored even without a song. The fade lasts at least one frame, so 0 frames reach
  // the target on the first frame. Moving the table replaces, and so destroys, any earlier
  // outgoing song, and leaves no current song.
  void crossfade_out(bool fade, std::uint32_t frames, float target, std::uint64_t token) {
    token_ = token;
    if (!current_) return;
    playing_ = false;
    if (fade) {
      for (std::uint64_t v = 0; v < current_->voice_count; ++v) {
        current_->voices[v].gain.retarget(target, std::max<std::uint32_t>(frames, 1));
      }
    }
    outgoing_ = std::move(current_);
  }
  void end_crossfade(std::uint64_t token) {
    // Only the latest token ends the outgoing song; an older one is ignored.
    if (token == token_) outgoing_.reset();
  }
  // The outgoing song and the loops are left as they are.
  void unload() {
    playing_ = false;
    transport_ = {};
    current_.reset();
    reset_meters();
  }
  void start_loop(Ref<PcmSource> source, std::uint32_t fade_in, std::uint32_t fade_out) {
    // Every running loop starts fading out before the new one is placed.
    fade_out_loops(fade_out);
    Loop* slot = nullptr;
    for (Loop& loop : loops_) {
      if (!loop.source) {
        slot = &loop;
        break;
      }
    }
    // With no free slot, the loop with the lowest current gain gives up its slot.
    if (slot == nullptr) {
      slot = &loops_[0];
      for (Loop& loop : loops_) {
        if (loop.gain.current < slot->gain.current) slot = &loop;
      }
    }
    slot->source = std::move(source);
    slot->position = 0;
    slot->stopping = false;
    // fade_in 0 plays at full gain at once; otherwise the gain climbs from 0 with step 1/fade_in
    // over fade_in frames.
    slot->gain = fade_in == 0 ? LinearRamp{1, 1, 0, 0} : LinearRamp{0, 1, 1.0f / static_cast<float>(fade_in), fade_in};
  }
  void stop_loops(std::uint32_t frames) { fade_out_loops(frames); }
  void set_loop_gain(float gain) {
    bool any = false;
    for (const Loop& loop : loops_) any = any || static_cast<bool>(loop.source);
    // With no loop running, the gain is set at once rather than ramped.
    if (any) {
      loop_gain_.retarget(gain, gain_frames_);
    } else {
      loop_gain_ = {gain, gain, 0, 0};
    }
  }
  void set_loop_outputs(std::uint16_t left, std::uint16_t right) {
    loop_left_ = clamp(left);
    loop_right_ = clamp(right);
  }

  // --- Render -----------------------------------------------------------------

  void render(std::vector<float>& buffer, std::uint16_t ch) {
    if (current_) {
      for (CueSlot& slot : current_->cue_slots) {
        // A slot read to its end in the previous render is freed only now, one buffer after the
        // clip ends.
        if (slot.clip && slot.started && slot.read_index >= slot.clip->frames()) slot = {};
      }
    }
    for (Loop& loop : loops_) {
      // A loop whose fade-out has reached zero gives up its source here.
      if (loop.stopping && loop.gain.frames_left == 0 && loop.gain.current <= 0.0f) {
        loop.stopping = false;
        loop.source = nullptr;
      }
    }
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    published_ = false;
    // No channels: the buffer is left zeroed, and neither the song nor the meters advance.
    if (ch == 0) return;
    const std::size_t frames = buffer.size() / ch;
    // A paused song whose transport has fully reached zero is skipped, so its position stands
    // still.
    if (current_ && (playing_ || transport_.frames_left > 0 || transport_.current > 0.0f)) {
      table_frames(*current_, frames, buffer.data(), ch);
    }
    // The published position is updated even on buffers where the song was skipped.
    if (current_) position_ = current_->position;
    // Only the current song's voices are counted, capped at 32.
    const std::uint64_t meter_voices = current_ ? std::min<std::uint64_t>(current_->voice_count, 32) : 0;
    if (outgoing_) outgoing_frames(*outgoing_, frames, buffer.data(), ch);
    loop_frames(frames, buffer.data(), ch);
    for (std::size_t f = 0; f < frames; ++f) {
      // The master gain applies after every source has been added. A sample that turns out
      // infinite or NaN is replaced by 0.
      const float m = master_.advance();
      for (std::size_t c = 0; c < ch; ++c) {
        float& sample = buffer[f * ch + c];
        sample *= m;
        if (!std::isfinite(sample)) sample = 0.0f;
      }
    }
    meter_frames_ += frames;
    // The meter period may span several renders. RMS is the square root of each side's sum of
    // squares divided by the frames counted, and any non-finite result is published as 0.
    if (meter_frames_ >= meter_period_) {
      for (std::size_t v = 0; v < 32; ++v) {
        const auto finite = [](double x) {
          const auto y = static_cast<float>(x);
          return std::isfinite(y) ? y : 0.0f;
        };
        snapshot_.voices[v] = {finite(std::sqrt(sums_[v][0] * (1.0 / static_cast<double>(meter_frames_)))),
                               finite(peaks_[v][0]),
                               finite(std::sqrt(sums_[v][1] * (1.0 / static_cast<double>(meter_frames_)))),
                               finite(peaks_[v][1])};
      }
      snapshot_.voice_count = meter_voices;
      published_ = true;
      reset_meters();
    }
  }

  std::uint64_t position() const { return position_; }
  std::uint64_t jumps() const { return jumps_; }
  bool playing() const { return playing_; }
  bool published() const { return published_; }
  const MeterSnapshot& snapshot() const { return snapshot_; }
  const SongTable* current() const { return current_.get(); }

 private:
  struct Loop {
    Ref<PcmSource> source;
    std::uint64_t position = 0;
    LinearRamp gain{0, 0, 0, 0};
    bool stopping = false;
  };

  // Saturating increment: the largest frame stays put instead of wrapping to 0.
  static std::uint64_t add1(std::uint64_t x) { return x == std::numeric_limits<std::uint64_t>::max() ? x : x + 1; }
  // Frames above the int64 maximum clamp to it.
  static std::int64_t to_signed(std::uint64_t x) {
    return x > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(x);
  }

  // channels_ is at least 1, so channels_ - 1 cannot underflow.
  std::uint16_t clamp(std::uint16_t c) const {
    return static_cast<std::uint16_t>(std::min<std::uint64_t>(c, channels_ - 1));
  }
  StemVoice* voice_of(std::uint64_t v) {
    return current_ && v < current_->voice_count ? &current_->voices[v] : nullptr;
  }
  void pan_to(StemVoice& voice, float pan) {
    const float p = std::clamp(pan, -1.0f, 1.0f);
    // The pan is set at once when there is no ramp length or the change is within float epsilon;
    // otherwise it ramps.
    if (gain_frames_ == 0 || std::fabs(p - voice.pan_ramp.current) <= 1.1920929e-7f) {
      voice.set_pan_at_once(p);
    } else {
      voice.pan_ramp.retarget(p, gain_frames_);
    }
  }
  void clear_cues() {
    if (!current_) return;
    for (CueSlot& slot : current_->cue_slots) slot = {};
  }
  void reset_meters() {
    sums_ = {};
    peaks_ = {};
    meter_frames_ = 0;
  }
  void fade_out_loops(std::uint32_t frames) {
    for (Loop& loop : loops_) {
      if (!loop.source || loop.stopping) continue;
      loop.stopping = true;
      loop.gain.retarget(0.0f, frames);
    }
  }

  // Each call advances the voice's gain, mute-solo and pan ramps by one frame, so a voice skipped
  // on a frame keeps its ramps where they were. The product (g × ms) × k is kept in this order so
  // the real mixer can match it bit for bit.
  void mix(StemVoice& voice, std::size_t v, float l, float r, float k, float* frame, bool metered) {
    const float g = voice.gain.advance();
    const float ms = voice.mute_solo_gain.advance();
    if (voice.pan_ramp.frames_left > 0) {
      voice.pan = voice.pan_ramp.advance();
      const PanGains gains = pan_gains(voice.pan);
      voice.pan_cos = gains.cos;
      voice.pan_sin = gains.sin;
    }
    const float a = (g * ms) * k;
    float left = 0.0f;
    float right = 0.0f;
    if (voice.single_output) {
      // The mono average is added half to each output, so with equal outputs the channel receives
      // x once.
      const float x = ((l + r) * 0.5f) * a;
      left = right = x;
      frame[voice.left] += x * 0.5f;
      frame[voice.right] += x * 0.5f;
    } else {
      // At zero or negative pans the right side folds into the left by the pan cosine and the
      // right keeps r × pan sine. Positive pans mirror this.
      if (voice.pan <= 0.0f) {
        left = (l + r * voice.pan_cos) * a;
        right = (r * voice.pan_sin) * a;
      } else {
        left = (l * voice.pan_cos) * a;
        right = (r + l * voice.pan_sin) * a;
      }
      frame[voice.left] += left;
      frame[voice.right] += right;
    }
    // The outgoing song is mixed unmetered.
    if (!metered) return;
    sums_[v][0] += static_cast<double>(left) * static_cast<double>(left);
    sums_[v][1] += static_cast<double>(right) * static_cast<double>(right);
    peaks_[v][0] = std::fabs(left) > peaks_[v][0] ? std::fabs(left) : peaks_[v][0];
    peaks_[v][1] = std::fabs(right) > peaks_[v][1] ? std::fabs(right) : peaks_[v][1];
  }

  void table_frames(SongTable& t, std::size_t frames, float* out, std::size_t ch) {
    std::uint64_t pos = t.position;
    for (std::size_t f = 0; f < frames; ++f) {
      float* frame = out + f * ch;
      // During the pre-roll only click voices mix, and the position does not move. The click clock
      // is pos - pre_roll, computed in 128 bits and clamped to int64. For example, pos 0 with a
      // 96000 pre-roll reads -96000, then -95999, and so on.
      if (t.pre_roll > 0) {
        const float tr = transport_.advance();
        const float fd = t.fade.advance();
        const __int128 wide = static_cast<__int128>(pos) - static_cast<__int128>(t.pre_roll);
        const std::int64_t s = wide < std::numeric_limits<std::int64_t>::min()
                                   ? std::numeric_limits<std::int64_t>::min()
                                   : static_cast<std::int64_t>(std::min<__int128>(wide, std::numeric_limits<std::int64_t>::max()));
        for (std::size_t v = 0; v < t.voice_count; ++v) {
          if (!t.voices[v].click) continue;
          const float x = t.voices[v].click->sample_at(s);
          mix(t.voices[v], v, x, x, tr * fd, frame, true);
        }
        --t.pre_roll;
        continue;
      }
      // The jump fires on the first frame at or past jump_at. The old stream carries on from
      // jump_from, weighted by jump_fade_left / 128, which is 1 on this frame.
      if (t.jump_armed && pos >= t.jump_at) {
        t.jump_armed = false;
        t.jump_from = pos;
        t.jump_fade_left = 128;
        ++jumps_;
        pos = t.jump_to;
      }
      const float w = static_cast<float>(t.jump_fade_left) / 128.0f;
      const float tr = transport_.advance();
      const float fd = t.fade.advance();
      for (std::size_t v = 0; v < t.voice_count; ++v) {
        StemVoice& voice = t.voices[v];
        float l = 0.0f;
        float r = 0.0f;
        if (voice.source) {
          StereoFrame x = voice.source->frame_at(pos);
          if (w > 0.0f) {
            const StereoFrame old = voice.source->frame_at(t.jump_from);
            x.left = x.left * (1.0f - w) + old.left * w;
            x.right = x.right * (1.0f - w) + old.right * w;
          }
          l = x.left;
          r = x.right;
        } else if (voice.click) {
          float x = voice.click->sample_at(to_signed(pos));
          if (w > 0.0f) x = x * (1.0f - w) + voice.click->sample_at(to_signed(t.jump_from)) * w;
          l = r = x;
        } else if (t.cue_voice && *t.cue_voice == v) {
          float x = 0.0f;
          for (CueSlot& slot : t.cue_slots) {
            if (!slot.clip) continue;
            if (!slot.started) {
              if (pos < slot.start_frame) continue;
              slot.started = true;
            }
            if (slot.read_index < slot.clip->frames()) x += slot.clip->samples()[slot.read_index++];
          }
          l = r = x;
        } else {
          // A voice with no source, no click track and no cue role adds nothing.
          continue;
        }
        mix(voice, v, l, r, tr * fd, frame, true);
      }
      // The crossfade counts down after the frame, and the old stream's frame saturates like the
      // position does.
      if (t.jump_fade_left > 0) {
        --t.jump_fade_left;
        t.jump_from = add1(t.jump_from);
      }
      pos = add1(pos);
    }
    t.position = pos;
  }

  // Only source voices play, shaped by the song fade alone, with no transport and no meters. The
  // position saturates at the largest frame.
  void outgoing_frames(SongTable& t, std::size_t frames, float* out, std::size_t ch) {
    for (std::size_t f = 0; f < frames; ++f) {
      const float fd = t.fade.advance();
      const std::uint64_t at = t.position + f < t.position ? std::numeric_limits<std::uint64_t>::max() : t.position + f;
      for (std::size_t v = 0; v < t.voice_count; ++v) {
        StemVoice& voice = t.voices[v];
        if (!voice.source) continue;
        const StereoFrame x = voice.source->frame_at(at);
        mix(voice, v, x.left, x.right, fd, out + f * ch, false);
      }
    }
    t.position = t.position + frames < t.position ? std::numeric_limits<std::uint64_t>::max() : t.position + frames;
  }

  void loop_frames(std::size_t frames, float* out, std::size_t ch) {
    // Loop outputs are clamped again against this buffer's channel count.
    const std::size_t left = std::min<std::size_t>(loop_left_, ch - 1);
    const std::size_t right = std::min<std::size_t>(loop_right_, ch - 1);
    for (std::size_t f = 0; f < frames; ++f) {
      // The shared loop gain advances once per frame, and each loop's own gain advances once per
      // frame as it is mixed.
      const float b = loop_gain_.advance();
      for (Loop& loop : loops_) {
        if (!loop.source || loop.source->frames() == 0) continue;
        // A loop wraps to its start at the end of its source; an empty source is skipped.
        if (loop.position >= loop.source->frames()) loop.position = 0;
        const StereoFrame x = loop.source->frame_at(loop.position);
        const float a = loop.gain.advance() * b;
        out[f * ch + left] += x.left * a;
        out[f * ch + right] += x.right * a;
        ++loop.position;
      }
    }
  }

  std::uint64_t channels_;
  std::uint32_t gain_frames_;
  std::uint32_t transport_frames_;
  std::uint64_t meter_period_;
  LinearRamp master_;
  // The transport starts at zero with no ramp.
  LinearRamp transport_{0, 0, 0, 0};
  std::unique_ptr<SongTable> current_;
  std::unique_ptr<SongTable> outgoing_;
  // The token of the latest crossfade; only an EndCrossfade carrying it releases the outgoing
  // song.
  std::uint64_t token_ = 0;
  bool playing_ = false;
  std::array<Loop, 4> loops_{};
  LinearRamp loop_gain_{1, 1, 0, 0};
  std::uint16_t loop_left_ = 0;
  std::uint16_t loop_right_ = 1;
  // Sums of squared output, per voice and per side, kept in double across renders until the next
  // snapshot.
  std::array<std::array<double, 2>, 32> sums_{};
  std::array<std::array<float, 2>, 32> peaks_{};
  // Frames counted toward the current meter period.
  std::uint64_t meter_frames_ = 0;
  std::uint64_t position_ = 0;
  std::uint64_t jumps_ = 0;
  bool published_ = false;
  MeterSnapshot snapshot_{};
};

}  // namespace mirelon::core::test
