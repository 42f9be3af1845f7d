// The render path. A buffer is processed in blocks of kBlockFrames frames
// so that every voice's work sits in small planar arrays: for each block the
// table's per-frame facts (pre-roll, jump, transport and fade) are worked out
// once, then each voice in order renders its sound, mixes it into a planar
// bus per output channel and is metered (mixer_output.cpp then applies the
// master gain and writes the bus into the interleaved buffer).
//
// Every output sample receives the same additions, in the same order, as a
// frame-by-frame walk over the voices would give it (voice order, then the
// outgoing song, then the loops), and every ramp advances once per frame it
// sounds: the block layout only changes the speed, never a bit of the result.

#include <algorithm>
#include <limits>

#include "core/mixer/frame_math.h"
#include "core/mixer/mix_kernels.h"
#include "core/mixer/mixer.h"

namespace mirelon::core {
namespace {

float crossfade(float now, float old, float weight) noexcept {
  return now * (1.0f - weight) + old * weight;
}

}  // namespace

void Mixer::plan_current_block(SongTable& table, std::size_t frames, BlockPlan& plan) noexcept {
  plan.frames = frames;
  plan.contiguous = true;
  plan.crossfade = false;
  // Commands arrive only between buffers: ramps idle now stay idle.
  plan.constant_factor = transport_gain_.idle() && table.fade.idle();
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
  plan.constant_factor = table.fade.idle();
  plan.contiguous = saturating_add(table.position, frames) - table.position == frames;
  for (std::size_t f = 0; f < frames; ++f) {
    factor_[f] = table.fade.advance();  // the transport gain does not apply
    frame_[f] = saturating_add(table.position, f);
  }
  table.position = saturating_add(table.position, frames);
}

void Mixer::prefetch_block(const StemVoice& voice, const BlockPlan& plan) const noexcept {
  // Stems stream from memory a block at a time, voice after voice; asking
  // for the next voice's block while this one mixes hides most of the wait.
  if (!voice.source || voice.source->streamed() != nullptr || !plan.contiguous ||
      plan.first_normal >= plan.frames) {
    return;
  }
  const std::uint64_t first = frame_[plan.first_normal];
  const PcmSource& source = *voice.source;
  if (first >= source.frames()) return;
  const std::uint64_t count = std::min<std::uint64_t>(plan.frames - plan.first_normal, source.frames() - first);
  const char* begin = reinterpret_cast<const char*>(source.samples().data() + 2 * first);
  const char* end = begin + count * 2 * sizeof(float);
  constexpr std::size_t kCacheLineBytes = 64;
  for (const char* line = begin; line < end; line += kCacheLineBytes) __builtin_prefetch(line);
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
      // Held samples are copied as one run; a streamed source answers frame
      // by frame, since it has no array to run over.
      if (plan.contiguous && !plan.crossfade && begin < frames && source.streamed() == nullptr) {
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
      const std::size_t normal = plan.first_normal;
      // The pre-roll clock counts up by one per frame unless it saturated.
      if (normal > 0 && clock_[normal - 1] - clock_[0] == static_cast<std::int64_t>(normal - 1)) {
        click.render(clock_[0], std::span(left, normal));
      } else {
        for (std::size_t f = 0; f < normal; ++f) left[f] = click.sample_at(clock_[f]);
      }
      if (plan.contiguous && normal < frames) {
        click.render(saturating_signed(frame_[normal]), std::span(left + normal, frames - normal));
      } else {
        for (std::size_t f = normal; f < frames; ++f) left[f] = click.sample_at(saturating_signed(frame_[f]));
      }
      if (plan.crossfade) {
        for (std::size_t f = normal; f < frames; ++f) {
          if (weight_[f] > 0.0f) {
            left[f] = crossfade(left[f], click.sample_at(saturating_signed(from_[f])), weight_[f]);
          }
        }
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


std::size_t Mixer::mix_steady_stem(const StemVoice& voice, const BlockPlan& plan, float* lr,
                                   std::size_t channel_limit) noexcept {
  const std::size_t begin = plan.first_normal;
  const std::size_t frames = plan.frames;
  if (begin >= frames) return frames;
  std::fill(lr, lr + 2 * begin, 0.0f);
  MixRun run = amplitude_run(voice.gain.current * voice.mute_solo_gain.current, begin, plan);
  run.bus_left = bus_channel(std::min<std::size_t>(voice.left, channel_limit - 1)) + begin;
  run.bus_right = bus_channel(std::min<std::size_t>(voice.right, channel_limit - 1)) + begin;
  run.lr = lr + 2 * begin;

  const PcmSource& source = *voice.source;
  const std::uint64_t first = frame_[begin];
  const std::size_t count = frames - begin;
  const std::size_t available =
      first < source.frames() ? static_cast<std::size_t>(std::min<std::uint64_t>(count, source.frames() - first)) : 0;
  if (available > 0) {
    run.interleaved = source.samples().data() + 2 * first;
    run.count = available;
    mix_voice_run(voice, run);
  }
  if (available < count) {
    // Past the end of the audio the voice still mixes silence, by the same law.
    float* silence = sound_left_.data();
    std::fill(silence, silence + (count - available), 0.0f);
    run.interleaved = nullptr;
    run.left = silence;
    run.right = silence;
    if (run.amplitude != nullptr) run.amplitude += available;
    run.count = count - available;
    run.lr += 2 * available;
    run.bus_left += available;
    run.bus_right += available;
    mix_voice_run(voice, run);
  }
  return begin;
}

MixRun Mixer::amplitude_run(float level, std::size_t begin, const BlockPlan& plan) noexcept {
  // Nothing ramps: the amplitude only follows transport x fade.
  MixRun run;
  if (plan.constant_factor) {
    run.level = level * factor_[begin];
  } else {
    float* __restrict per_frame = amplitude_.data();
    const float* __restrict factor = factor_.data();
    for (std::size_t f = begin; f < plan.frames; ++f) per_frame[f] = level * factor[f];
    run.amplitude = per_frame + begin;
  }
  return run;
}

void Mixer::mix_voice(StemVoice& voice, std::size_t begin, const BlockPlan& plan, float* lr,
                      std::size_t channel_limit) noexcept {
  const std::size_t frames = plan.frames;
  std::fill(lr, lr + 2 * begin, 0.0f);
  float* bus_left = bus_channel(std::min<std::size_t>(voice.left, channel_limit - 1));
  float* bus_right = bus_channel(std::min<std::size_t>(voice.right, channel_limit - 1));

  if (voice.gain.idle() && voice.mute_solo_gain.idle() && voice.pan_ramp.idle()) {
    MixRun run = amplitude_run(voice.gain.current * voice.mute_solo_gain.current, begin, plan);
    run.left = sound_left_.data() + begin;
    run.right = sound_right_.data() + begin;
    run.count = frames - begin;
    run.lr = lr + 2 * begin;
    run.bus_left = bus_left + begin;
    run.bus_right = bus_right + begin;
    mix_voice_run(voice, run);
    return;
  }
  const float* left = sound_left_.data();
  const float* right = sound_right_.data();
  const float* factor = factor_.data();
  for (std::size_t f = begin; f < frames; ++f) {
    const float g = voice.gain.advance();
    const float ms = voice.mute_solo_gain.advance();
    if (!voice.pan_ramp.idle()) {
      voice.pan = voice.pan_ramp.advance();
      const PanGains gains = pan_gains(voice.pan);
      voice.pan_cos = gains.cos;
      voice.pan_sin = gains.sin;
    }
    MixRun run;
    run.left = left + f;
    run.right = right + f;
    run.level = (g * ms) * factor[f];
    run.count = 1;
    run.lr = lr + 2 * f;
    run.bus_left = bus_left + f;
    run.bus_right = bus_right + f;
    mix_voice_run(voice, run);
  }
}

void Mixer::render_table_block(SongTable& table, const BlockPlan& plan, bool metered,
                               std::size_t channel_limit) noexcept {
  std::array<std::size_t, kMeterGroup> group{};
  std::array<float*, kMeterGroup> group_lr{};
  std::size_t grouped = 0;
  for (std::size_t v = 0; v < table.voice_count; ++v) {
    if (v + 1 < table.voice_count) prefetch_block(table.voices[v + 1], plan);
    const VoiceRole role = role_of(table, v, !metered);
    StemVoice& voice = table.voices[v];
    float* lr = lr_.data() + grouped * 2 * kBlockFrames;
    std::size_t begin = plan.frames;
    if (role == VoiceRole::Stem && plan.contiguous && !plan.crossfade && voice.gain.idle() &&
        voice.mute_solo_gain.idle() && voice.pan_ramp.idle() && voice.source->streamed() == nullptr) {
      begin = mix_steady_stem(voice, plan, lr, channel_limit);
    } else {
      begin = voice_sound(table, voice, role, plan);
      if (begin < plan.frames) mix_voice(voice, begin, plan, lr, channel_limit);
    }
    if (begin >= plan.frames || !metered) continue;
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

}  // namespace mirelon::core
