// The loop player: up to four looping clips of prepared audio on a bus of
// their own, with a fade-in when a clip starts and a fade-out of the clips it
// replaces. Loops are not panned, not metered and follow neither the
// transport, the song fade nor solo; the master gain applies to them.

#include <algorithm>

#include "core/mixer/frame_math.h"
#include "core/mixer/mixer.h"

namespace mirelon::core {

void Mixer::fade_out_loops(std::uint32_t frames) noexcept {
  for (LoopSlot& slot : loops_) {
    if (!slot.source || slot.stopping) continue;
    slot.stopping = true;
    slot.gain.retarget(0.0f, frames);
  }
}

void Mixer::apply(MixerCommand::StartLoop command) noexcept {
  Ref<PcmSource> source = Ref<PcmSource>::adopt(command.source);
  fade_out_loops(command.fade_out_frames);
  auto slot = std::find_if(loops_.begin(), loops_.end(), [](const LoopSlot& s) { return !s.source; });
  if (slot == loops_.end()) {
    // All four play: the quietest one (the earlier on a tie) is taken over at
    // once, without a fade.
    slot = std::min_element(loops_.begin(), loops_.end(), [](const LoopSlot& a, const LoopSlot& b) {
      return a.gain.current < b.gain.current;
    });
    retire(RetiredObject::pcm(std::move(slot->source)));
  }
  slot->source = std::move(source);
  slot->position = 0;
  slot->stopping = false;
  const std::uint32_t fade_in = command.fade_in_frames;
  slot->gain = fade_in == 0 ? LinearRamp{1.0f, 1.0f, 0.0f, 0}
                            : LinearRamp{0.0f, 1.0f, 1.0f / static_cast<float>(fade_in), fade_in};
}

void Mixer::apply(MixerCommand::StopLoops command) noexcept { fade_out_loops(command.fade_frames); }

void Mixer::apply(MixerCommand::SetLoopGain command) noexcept {
  const bool any_audio = std::any_of(loops_.begin(), loops_.end(), [](const LoopSlot& s) { return static_cast<bool>(s.source); });
  if (any_audio) {
    loop_gain_.retarget(command.gain, gain_ramp_frames_);
  } else {
    loop_gain_ = {command.gain, command.gain, 0.0f, 0};
  }
}

void Mixer::apply(MixerCommand::SetLoopOutputs command) noexcept {
  loop_left_ = clamp_channel(command.left);
  loop_right_ = clamp_channel(command.right);
}

void Mixer::finish_loops() noexcept {
  for (LoopSlot& slot : loops_) {
    if (slot.stopping && slot.gain.idle() && slot.gain.current <= 0.0f) {
      slot.stopping = false;
      if (slot.source) retire(RetiredObject::pcm(std::move(slot.source)));
    }
  }
}

void Mixer::render_loops_block(std::size_t frames, std::size_t channels, std::size_t channel_limit) noexcept {
  float* __restrict bus_gain = amplitude_.data();
  for (std::size_t f = 0; f < frames; ++f) bus_gain[f] = loop_gain_.advance();
  const std::size_t last = std::min(channels, channel_limit) - 1;
  float* left = bus_channel(std::min<std::size_t>(loop_left_, last));
  float* right = bus_channel(std::min<std::size_t>(loop_right_, last));
  for (LoopSlot& slot : loops_) {
    if (!slot.source || slot.source->frames() == 0) continue;
    const PcmSource& source = *slot.source;
    for (std::size_t f = 0; f < frames; ++f) {
      if (slot.position >= source.frames()) slot.position = 0;  // the clip loops without end
      const StereoFrame x = source.frame_at(slot.position);
      const float a = slot.gain.advance() * bus_gain[f];
      left[f] += x.left * a;
      right[f] += x.right * a;
      ++slot.position;
    }
  }
}

void Mixer::write_loop_status() noexcept {
  MixerStatus& status = *shared_.status;
  std::uint64_t first_playing = 0;
  bool found = false;
  for (std::size_t i = 0; i < kLoopSlotCount; ++i) {
    const LoopSlot& slot = loops_[i];
    if (!slot.source) {
      status.set_loop_slot(i, -1, nullptr);
      continue;
    }
    status.set_loop_slot(i, saturating_signed(slot.position), slot.source.get());
    if (!found && !slot.stopping) {
      first_playing = slot.position;
      found = true;
    }
  }
  status.set_loop_position(first_playing);
}

}  // namespace mirelon::core
