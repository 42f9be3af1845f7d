// The render path. A buffer is processed in blocks of kBlockFrames frames
// so that every voice's work sits in small planar arrays: for each block the
// table's per-frame facts (pre-roll, jump, transport and fade) are worked out
// once, then each voice in order renders its sound, mixes it into a planar
// bus per output channel and is metered; the master gain then writes the bus
// into the interleaved buffer.
//
// Every output sample receives the same additions, in the same order, as a
// frame-by-frame walk over the voices would give it (voice order, then the
// outgoing song, then the loops), and every ramp advances once per frame it
// sounds: the block layout only changes the speed, never a bit of the result.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "core/mixer/frame_math.h"
#include "core/mixer/mixer.h"

namespace mirelon::core {
namespace {

float crossfade(float now, float old, float weight) noexcept {
  return now * (1.0f - weight) + old * weight;
}

float finite_or_zero(float x) noexcept { return std::fabs(x) <= FLT_MAX ? x : 0.0f; }

// The largest absolute value of lr[0..count), NaN never counting. Kept in
// independent lanes so that the loop vectorizes; the largest of a set does
// not depend on the order it is looked at in.
template <std::size_t kLanes>
void lane_peaks(const float* values, std::size_t count, float (&peaks)[kLanes]) noexcept {
  std::size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      const float x = std::fabs(values[i + lane]);
      peaks[lane] = x > peaks[lane] ? x : peaks[lane];
    }
  }
  for (std::size_t lane = 0; i < count; ++i, ++lane) {
    const float x = std::fabs(values[i]);
    peaks[lane] = x > peaks[lane] ? x : peaks[lane];
  }
}

}  // namespace

void Mixer::plan_current_block(SongTable& table, std::size_t frames, BlockPlan& plan) noexcept {
  plan.frames = frames;
  plan.contiguous = true;
  plan.crossfade = false;
  std::size_t f = 0;
  for (; f < frames && table.pre_roll > 0; ++f) {
    const float transport = transport_gain_.advance();
    const float fade = table.fade.advance();
    factor_[f] = transport * fade;
    clock_[f] = pre_roll_clock(table.position, table.pre_roll);
    --table.pre_roll;
  }
  plan.first_normal = f;
  std::uint64_t position = table.position;
  for (; f < frames; ++f) {
    if (table.jump_armed && position >= table.jump_at) {
      table.jump_armed = false;
      table.jump_from = position;
      table.jump_fade_left = kJumpCrossfadeFrames;
      shared_.status->add_jump();
      position = table.jump_to;
      if (f != plan.first_normal) plan.contiguous = false;
    }
    weight_[f] = static_cast<float>(table.jump_fade_left) / static_cast<float>(kJumpCrossfadeFrames);
    if (table.jump_fade_left > 0) plan.crossfade = true;
    const float transport = transport_gain_.advance();
    const float fade = table.fade.advance();
    factor_[f] = transport * fade;
    frame_[f] = position;
    from_[f] = table.jump_from;
    if (table.jump_fade_left > 0) {
      --table.jump_fade_left;
      table.jump_from = saturating_add(table.jump_from, 1);
    }
    if (position == std::numeric_limits<std::uint64_t>::max()) {
      plan.contiguous = false;  // the position stays at the top, never wraps
    } else {
      ++position;
    }
  }
  table.position = position;
}

void Mixer::plan_outgoing_block(SongTable& table, std::size_t frames, BlockPlan& plan) noexcept {
  plan.frames = frames;
  plan.first_normal = 0;
  plan.crossfade = false;
  plan.contiguous = saturating_add(table.position, frames) - table.position == frames;
  for (std::size_t f = 0; f < frames; ++f) {
    factor_[f] = table.fade.advance();  // the transport gain does not apply
    frame_[f] = saturating_add(table.position, f);
  }
  table.position = saturating_add(table.position, frames);
}

Mixer::VoiceRole Mixer::role_of(const SongTable& table, std::size_t v, bool outgoing) const noexcept {
  const StemVoice& voice = table.voices[v];
  if (voice.source) return VoiceRole::Stem;
  if (outgoing) return VoiceRole::Silent;  // an outgoing song plays its stems only
  if (voice.click) return VoiceRole::Click;
  if (table.cue_voice && *table.cue_voice == v) return VoiceRole::Cue;
  return VoiceRole::Silent;
}

std::size_t Mixer::voice_sound(SongTable& table, StemVoice& voice, VoiceRole role,
                               const BlockPlan& plan) noexcept {
  const std::size_t frames = plan.frames;
  float* const left = sound_left_.data();
  float* const right = sound_right_.data();
  switch (role) {
    case VoiceRole::Silent:
      return frames;

    case VoiceRole::Stem: {
      const std::size_t begin = plan.first_normal;
      const PcmSource& source = *voice.source;
      if (plan.contiguous && !plan.crossfade && begin < frames) {
        const std::uint64_t first = frame_[begin];
        const std::size_t count = frames - begin;
        const std::size_t available =
            first < source.frames() ? static_cast<std::size_t>(std::min<std::uint64_t>(count, source.frames() - first)) : 0;
        if (available > 0) {
          const float* samples = source.samples().data() + 2 * first;
          float* __restrict out_left = left + begin;
          float* __restrict out_right = right + begin;
          for (std::size_t i = 0; i < available; ++i) {
            out_left[i] = samples[2 * i];
            out_right[i] = samples[2 * i + 1];
          }
        }
        std::fill(left + begin + available, left + frames, 0.0f);
        std::fill(right + begin + available, right + frames, 0.0f);
        return begin;
      }
      for (std::size_t f = begin; f < frames; ++f) {
        StereoFrame x = source.frame_at(frame_[f]);
        if (plan.crossfade && weight_[f] > 0.0f) {
          const StereoFrame old = source.frame_at(from_[f]);
          x.left = crossfade(x.left, old.left, weight_[f]);
          x.right = crossfade(x.right, old.right, weight_[f]);
        }
        left[f] = x.left;
        right[f] = x.right;
      }
      return begin;
    }

    case VoiceRole::Click: {
      const ClickTrack& click = *voice.click;
      for (std::size_t f = 0; f < plan.first_normal; ++f) left[f] = click.sample_at(clock_[f]);
      for (std::size_t f = plan.first_normal; f < frames; ++f) {
        float x = click.sample_at(saturating_signed(frame_[f]));
        if (plan.crossfade && weight_[f] > 0.0f) {
          x = crossfade(x, click.sample_at(saturating_signed(from_[f])), weight_[f]);
        }
        left[f] = x;
      }
      std::copy(left, left + frames, right);
      return 0;
    }

    case VoiceRole::Cue: {
      const std::size_t begin = plan.first_normal;
      for (std::size_t f = begin; f < frames; ++f) {
        float x = 0.0f;
        for (CueSlot& slot : table.cue_slots) {
          if (!slot.clip) continue;
          if (!slot.started) {
            if (frame_[f] < slot.start_frame) continue;
            slot.started = true;  // a start already passed starts at once, from sample 0
          }
          const std::vector<float>& samples = slot.clip->samples();
          if (slot.read_index < samples.size()) x += samples[slot.read_index++];
        }
        left[f] = x;
        right[f] = x;
      }
      return begin;
    }
  }
  return frames;
}

void Mixer::mix_voice(StemVoice& voice, std::size_t begin, std::size_t frames, float* lr,
                      std::size_t channel_limit) noexcept {
  const float* __restrict left = sound_left_.data();
  const float* __restrict right = sound_right_.data();
  const float* __restrict factor = factor_.data();
  float* __restrict out = lr;
  std::fill(out, out + 2 * begin, 0.0f);

  if (voice.gain.idle() && voice.mute_solo_gain.idle() && voice.pan_ramp.idle()) {
    // Nothing ramps: the per-frame amplitude only follows transport x fade.
    const float level = voice.gain.current * voice.mute_solo_gain.current;
    float* __restrict amplitude = amplitude_.data();
    for (std::size_t f = begin; f < frames; ++f) amplitude[f] = level * factor[f];
    const float c = voice.pan_cos;
    const float s = voice.pan_sin;
    if (voice.single_output) {
      for (std::size_t f = begin; f < frames; ++f) {
        const float v = ((left[f] + right[f]) * 0.5f) * amplitude[f];
        out[2 * f] = v;
        out[2 * f + 1] = v;
      }
    } else if (voice.pan <= 0.0f) {
      for (std::size_t f = begin; f < frames; ++f) {
        out[2 * f] = (left[f] + right[f] * c) * amplitude[f];
        out[2 * f + 1] = (right[f] * s) * amplitude[f];
      }
    } else {
      for (std::size_t f = begin; f < frames; ++f) {
        out[2 * f] = (left[f] * c) * amplitude[f];
        out[2 * f + 1] = (right[f] + left[f] * s) * amplitude[f];
      }
    }
  } else {
    for (std::size_t f = begin; f < frames; ++f) {
      const float g = voice.gain.advance();
      const float ms = voice.mute_solo_gain.advance();
      if (!voice.pan_ramp.idle()) {
        voice.pan = voice.pan_ramp.advance();
        const PanGains gains = pan_gains(voice.pan);
        voice.pan_cos = gains.cos;
        voice.pan_sin = gains.sin;
      }
      const float a = (g * ms) * factor[f];
      const float l = left[f];
      const float r = right[f];
      if (voice.single_output) {
        const float v = ((l + r) * 0.5f) * a;
        out[2 * f] = v;
        out[2 * f + 1] = v;
      } else if (voice.pan <= 0.0f) {
        out[2 * f] = (l + r * voice.pan_cos) * a;
        out[2 * f + 1] = (r * voice.pan_sin) * a;
      } else {
        out[2 * f] = (l * voice.pan_cos) * a;
        out[2 * f + 1] = (r + l * voice.pan_sin) * a;
      }
    }
  }

  // The left side goes in before the right side, so a voice whose two sides
  // share one channel adds them in that order, frame by frame.
  float* __restrict bus_left = bus_channel(std::min<std::size_t>(voice.left, channel_limit - 1));
  if (voice.single_output) {
    for (std::size_t f = begin; f < frames; ++f) bus_left[f] += out[2 * f] * 0.5f;
  } else {
    for (std::size_t f = begin; f < frames; ++f) bus_left[f] += out[2 * f];
  }
  float* __restrict bus_right = bus_channel(std::min<std::size_t>(voice.right, channel_limit - 1));
  if (voice.single_output) {
    for (std::size_t f = begin; f < frames; ++f) bus_right[f] += out[2 * f + 1] * 0.5f;
  } else {
    for (std::size_t f = begin; f < frames; ++f) bus_right[f] += out[2 * f + 1];
  }
}

void Mixer::render_table_block(SongTable& table, const BlockPlan& plan, bool metered,
                               std::size_t channel_limit) noexcept {
  std::array<std::size_t, kMeterGroup> group{};
  std::array<float*, kMeterGroup> group_lr{};
  std::size_t grouped = 0;
  for (std::size_t v = 0; v < table.voice_count; ++v) {
    const VoiceRole role = role_of(table, v, !metered);
    StemVoice& voice = table.voices[v];
    const std::size_t begin = voice_sound(table, voice, role, plan);
    if (begin >= plan.frames) continue;
    float* lr = lr_.data() + grouped * 2 * kBlockFrames;
    mix_voice(voice, begin, plan.frames, lr, channel_limit);
    if (!metered) continue;
    group[grouped] = v;
    group_lr[grouped] = lr;
    if (++grouped == kMeterGroup) {
      meter_voices(group, group_lr, plan.frames);
      grouped = 0;
    }
  }
  if (grouped > 0) {
    meter_voices(std::span(group).first(grouped), std::span(group_lr).first(grouped), plan.frames);
  }
}

void Mixer::meter_voices(std::span<const std::size_t> voices, std::span<float* const> lr,
                         std::size_t frames) noexcept {
  // Sums of squares in 64-bit floats, one chain per voice side, each in frame
  // order. Four voices side by side keep eight independent chains busy.
  if (voices.size() == kMeterGroup) {
    double sums[2 * kMeterGroup];
    const float* values[kMeterGroup];
    for (std::size_t j = 0; j < kMeterGroup; ++j) {
      sums[2 * j] = meter_sums_[voices[j]][0];
      sums[2 * j + 1] = meter_sums_[voices[j]][1];
      values[j] = lr[j];
    }
    for (std::size_t f = 0; f < frames; ++f) {
      for (std::size_t j = 0; j < kMeterGroup; ++j) {
        const double l = values[j][2 * f];
        const double r = values[j][2 * f + 1];
        sums[2 * j] += l * l;
        sums[2 * j + 1] += r * r;
      }
    }
    for (std::size_t j = 0; j < kMeterGroup; ++j) {
      meter_sums_[voices[j]][0] = sums[2 * j];
      meter_sums_[voices[j]][1] = sums[2 * j + 1];
    }
  } else {
    for (std::size_t j = 0; j < voices.size(); ++j) {
      double sum_left = meter_sums_[voices[j]][0];
      double sum_right = meter_sums_[voices[j]][1];
      for (std::size_t f = 0; f < frames; ++f) {
        const double l = lr[j][2 * f];
        const double r = lr[j][2 * f + 1];
        sum_left += l * l;
        sum_right += r * r;
      }
      meter_sums_[voices[j]][0] = sum_left;
      meter_sums_[voices[j]][1] = sum_right;
    }
  }
  for (std::size_t j = 0; j < voices.size(); ++j) {
    float lanes[8] = {};
    lane_peaks(lr[j], 2 * frames, lanes);
    float& peak_left = meter_peaks_[voices[j]][0];
    float& peak_right = meter_peaks_[voices[j]][1];
    for (std::size_t lane = 0; lane < 8; lane += 2) {
      peak_left = lanes[lane] > peak_left ? lanes[lane] : peak_left;
      peak_right = lanes[lane + 1] > peak_right ? lanes[lane + 1] : peak_right;
    }
  }
}

void Mixer::master_block(float* out, std::size_t frames, std::size_t channels,
                         std::size_t channel_limit, std::span<float> peaks) noexcept {
  float* __restrict gain = master_.data();
  for (std::size_t f = 0; f < frames; ++f) gain[f] = master_gain_.advance();
  // Channels past the bus stay 0 (the buffer is already zeroed).
  for (std::size_t c = 0; c < channel_limit; ++c) {
    float* __restrict bus = bus_channel(c);
    for (std::size_t f = 0; f < frames; ++f) {
      // The last guard: nothing that is not finite reaches the device.
      bus[f] = finite_or_zero(bus[f] * gain[f]);
    }
    if (c < peaks.size()) {
      float lanes[4] = {};
      lane_peaks(bus, frames, lanes);
      for (const float lane : lanes) peaks[c] = lane > peaks[c] ? lane : peaks[c];
    }
  }
  if (channels == 2) {
    const float* __restrict bus_left = bus_channel(0);
    const float* __restrict bus_right = bus_channel(1);
    for (std::size_t f = 0; f < frames; ++f) {
      out[2 * f] = bus_left[f];
      out[2 * f + 1] = bus_right[f];
    }
    return;
  }
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t c = 0; c < channel_limit; ++c) out[f * channels + c] = bus_[c * kBlockFrames + f];
  }
}

}  // namespace mirelon::core
