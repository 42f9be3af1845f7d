/*
 * Sets up the mixer, runs each render call and hands objects the render thread stops using to the
 * retire path. render applies posted commands, retires cues that played to their end, finishes
 * loops and retries parked retirements. It then works in blocks of up to kBlockFrames: it clears
 * the bus, mixes the current table (metered), the outgoing table (unmetered) and the loops into
 * it, and runs the master pass into the output. Afterwards it publishes positions, output peaks
 * and, once a meter period has passed, the voice meters. Retirement tries the shared queue first
 * and parks objects in the pending slots when the queue is full.
 */
#include "core/mixer/mixer.h"

#include <algorithm>
#include <limits>
#include <new>

#include "core/base/saturate.h"
#include "core/mixer/frame_math.h"

namespace mirelon::core {

// Both allocation failures, from new or from sizing the scratch vectors, end in the same failure
// result, so no exception leaves this function.
Result<std::unique_ptr<Mixer>> Mixer::create(std::uint32_t sample_rate, std::uint64_t channels,
                                             float master_gain, MixerShared shared) {
  try {
    return std::unique_ptr<Mixer>(new Mixer(sample_rate, channels, master_gain, std::move(shared)));
  } catch (const std::bad_alloc&) {
    return fail("out of memory while creating the mixer");
  } catch (const std::length_error&) {
    return fail("out of memory while creating the mixer");
  }
}

// At 48000 Hz the meter period is 1600 frames, the gain ramp 480 frames and the transport ramp 240
// frames; below 30 Hz the meter period clamps to 1.
Mixer::Mixer(std::uint32_t sample_rate, std::uint64_t channels, float master_gain, MixerShared shared)
    : shared_(std::move(shared)),
      channels_(std::max<std::uint64_t>(channels, 1)),
      master_gain_{master_gain, master_gain, 0.0f, 0},
      meter_period_(std::max<std::uint64_t>(sample_rate / 30, 1)),
      gain_ramp_frames_(saturate_cast<std::uint32_t>(static_cast<double>(sample_rate) * 0.01)),
      transport_ramp_frames_(saturate_cast<std::uint32_t>(static_cast<double>(sample_rate) * 0.005)),
      // The loop bus starts on channels 0 and 1 even on a mono stream, so the
      // bus has at least two channels.
      bus_channels_(std::max<std::uint64_t>(channels_, 2)),
      bus_(bus_channels_ * kBlockFrames),
      factor_(kBlockFrames),
      frame_(kBlockFrames),
      from_(kBlockFrames),
      weight_(kBlockFrames),
      clock_(kBlockFrames),
      sound_left_(kBlockFrames),
      sound_right_(kBlockFrames),
      amplitude_(kBlockFrames),
      lr_(kMeterGroup * 2 * kBlockFrames),
      master_(kBlockFrames) {}

// This runs off the render thread, so objects still parked in pending slots are freed here
// directly instead of being retired.
Mixer::~Mixer() {
  for (RetiredObject& object : pending_retired_) {
    if (!object.empty()) free_retired(object);
  }
}

void Mixer::render(std::span<float> buffer, std::uint16_t channels) noexcept {
  // Commands come first so that every block already reflects what was posted before this call;
  // flushing comes last so that slots filled by the steps before it get a retry.
  drain_commands();
  finish_cues();
  finish_loops();
  flush_pending();
  // With no channels the status, positions and meters are left untouched.
  if (channels == 0) {
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    return;
  }

  MixerStatus& status = *shared_.status;
  // With 1027 samples and 2 channels there are 513 whole frames, and sample 1026 is zeroed.
  const std::size_t frames = buffer.size() / channels;
  // The master pass writes every sample of the whole frames; the rest stays 0.
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(frames * channels), buffer.end(), 0.0f);
  // Voices write only to channels that the buffer has; normally the stream's
  // channel count limits them already.
  const std::size_t channel_limit = std::min<std::size_t>(channels, bus_channels_);
  // Once playing_ turns false the current song keeps rendering while the transport gain is still
  // moving or above zero, so its fade-out is heard.
  const bool render_current =
      current_ != nullptr && (playing_ || !transport_gain_.idle() || transport_gain_.current > 0.0f);
  const std::uint64_t meter_voice_count =
      current_ != nullptr ? std::min<std::uint64_t>(current_->voice_count, kMaxVoices) : 0;
  std::array<float, MixerStatus::kOutputPeakChannels> peaks{};
  const std::size_t peak_channels = std::min<std::size_t>(channels, peaks.size());

  BlockPlan plan;
  // With 1300 frames the blocks are 512, 512 and 276 frames.
  for (std::size_t start = 0; start < frames; start += kBlockFrames) {
    const std::size_t block = std::min(kBlockFrames, frames - start);
    // Voices add into the bus, so it must start each block at zero.
    std::fill_n(bus_.begin(), bus_channels_ * kBlockFrames, 0.0f);
    if (render_current) {
      plan_current_block(*current_, block, plan);
      render_table_block(*current_, plan, /*metered=*/true, channel_limit);
    }
    if (outgoing_ != nullptr) {
      plan_outgoing_block(*outgoing_, block, plan);
      render_table_block(*outgoing_, plan, /*metered=*/false, channel_limit);
    }
    render_loops_block(block, channels, channel_limit);
    master_block(buffer.data() + start * channels, block, channels, channel_limit,
                 std::span(peaks).first(peak_channels));
  }

  if (current_ != nullptr) status.set_position(current_->position);
  status.set_outgoing_position(outgoing_ != nullptr ? saturating_signed(outgoing_->position) : -1);
  status.set_crossfade_token(crossfade_token_);
  write_loop_status();
  status.set_channels(channels);
  // Only positive peaks are merged, so silent channels never touch the shared peaks.
  for (std::size_t c = 0; c < peak_channels; ++c) {
    if (peaks[c] > 0.0f) status.merge_output_peak(c, peaks[c]);
  }
  // Frames add up across calls: at 48000 Hz with 512-frame buffers, the fourth call reaches 2048
  // of 1600 and publishes.
  meter_frames_ += frames;
  if (meter_frames_ >= meter_period_) publish_meters(meter_voice_count);
  status.set_playing(playing_);
}

// Zeroes the sums, peaks and frame count, so the next meter period starts from nothing.
void Mixer::reset_meters() noexcept {
  meter_sums_ = {};
  meter_peaks_ = {};
  meter_frames_ = 0;
}

void Mixer::retire(RetiredObject object) noexcept {
  // An empty object needs nothing. When the queue has room, the object goes straight there even if
  // older objects are still parked.
  if (object.empty() || shared_.retired->try_push(object)) return;
  for (RetiredObject& slot : pending_retired_) {
    if (slot.empty()) {
      slot = object;
      return;
    }
  }
  // All pending slots are taken: the object is abandoned. It is never freed,
  // which is what keeps every free off this thread.
}

// Afterwards the table pointer is null, and the table belongs to the retire path.
void Mixer::retire_table(std::unique_ptr<SongTable>& table) noexcept {
  if (table != nullptr) retire(RetiredObject::table(table.release()));
}

void Mixer::flush_pending() noexcept {
  for (RetiredObject& slot : pending_retired_) {
    if (slot.empty()) continue;
    // Stopping at the first failed push leaves later slots as they are; each slot that is pushed
    // is emptied for reuse.
    if (!shared_.retired->try_push(slot)) return;  // later slots wait for the next buffer
    slot = RetiredObject();
  }
}

void Mixer::clear_cue_slots() noexcept {
  // Without a current table there are no cue slots. Otherwise every loaded clip is retired and
  // every slot is rewound to unstarted.
  if (current_ == nullptr) return;
  for (CueSlot& slot : current_->cue_slots) {
    if (slot.clip) retire(RetiredObject::clip(std::move(slot.clip)));
    slot.read_index = 0;
    slot.started = false;
  }
}

void Mixer::finish_cues() noexcept {
  if (current_ == nullptr) return;
  for (CueSlot& slot : current_->cue_slots) {
    // Only a clip that started and read all of its frames is retired; one still waiting for its
    // start frame stays loaded.
    if (slot.clip && slot.started && slot.read_index >= slot.clip->frames()) {
      retire(RetiredObject::clip(std::move(slot.clip)));
      slot.read_index = 0;
      slot.started = false;
    }
  }
}

}  // namespace mirelon::core
