#pragma once
// The real-time mixer: the one object that the output device's render thread
// calls. Each render() applies every command posted since the previous call,
// renders the current song, the song fading out after a crossfade and the
// loop player into the buffer, applies the master gain, and updates the
// shared status, the output peaks and the voice meters.
//
// The render thread never locks, allocates or frees: objects the mixer stops
// using go back through the retire queue (or, when it is full, wait in 8
// pending slots; with those taken too they are abandoned, never freed here).
//
// Mixing law for one voice and one frame, with sound (l, r), a = gain x
// mute/solo gain x transport x song fade, and the pan gains c, s (pan.h):
//   single output:  v = (l + r) x 0.5 x a, v x 0.5 added to each of its two
//                   channels (normally one channel, which then gets v)
//   pan p <= 0:     L = (l + r x c) x a,  R = (r x s) x a
//   pan p > 0:      L = (l x c) x a,      R = (r + l x s) x a

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/base/result.h"
#include "core/mixer/meter_snapshot.h"
#include "core/mixer/mixer_command.h"
#include "core/mixer/ramps.h"
#include "core/mixer/retired_object.h"
#include "core/mixer/song_table.h"
#include "core/rt/mixer_status.h"

namespace mirelon::core {

struct MixRun;

inline constexpr std::size_t kLoopSlotCount = 4;
inline constexpr std::size_t kPendingRetiredSlots = 8;
// Frames of the crossfade from the old stream to the new one after a jump.
inline constexpr std::uint32_t kJumpCrossfadeFrames = 128;

struct MixerShared {
  std::shared_ptr<CommandQueue> commands;
  std::shared_ptr<RetireQueue> retired;
  std::shared_ptr<MixerStatus> status;
  MeterWriter meter_writer;
};

class Mixer {
 public:
  // Stream thread (any thread but the render thread); allocates the mixer and
  // its scratch buffers once. `channels` (at least 1 is used) limits the
  // output channels that voices may be routed to; `master_gain` is linear.
  // Fails with "out of memory while creating the mixer".
  static Result<std::unique_ptr<Mixer>> create(std::uint32_t sample_rate, std::uint64_t channels,
                                               float master_gain, MixerShared shared);

  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;
  // The stream thread, once the stream is gone: frees the tables, the parked
  // retirements and the loop audio, and lets go of the queues and status.
  ~Mixer();

  // Render thread only; never blocks, locks, allocates or frees. Fills the
  // whole buffer: interleaved 32-bit float frames of `channels` samples (any
  // frame count; samples after the last whole frame stay 0). With 0 channels
  // the buffer is zeroed and nothing else happens beyond applying commands.
  void render(std::span<float> buffer, std::uint16_t channels) noexcept;

  // Any thread. The lengths derived from the sample rate.
  std::uint32_t gain_ramp_frames() const noexcept { return gain_ramp_frames_; }          // 10 ms
  std::uint32_t transport_ramp_frames() const noexcept { return transport_ramp_frames_; }  // 5 ms
  std::uint64_t meter_period() const noexcept { return meter_period_; }                    // 1/30 s

 private:
  struct LoopSlot {
    Ref<PcmSource> source;
    std::uint64_t position = 0;
    LinearRamp gain{0.0f, 0.0f, 0.0f, 0};
    bool stopping = false;
  };

  // Per-frame facts of one block of a table, shared by its voices.
  struct BlockPlan {
    std::size_t frames = 0;
    std::size_t first_normal = 0;  // frames before it are click pre-roll frames
    bool contiguous = true;        // normal frame f reads song frame pos[first_normal] + f - first_normal
    bool crossfade = false;        // some normal frame mixes in the old stream after a jump
    bool constant_factor = false;  // transport x fade is the same on every frame
  };

  enum class VoiceRole { Silent, Stem, Click, Cue };

  Mixer(std::uint32_t sample_rate, std::uint64_t channels, float master_gain, MixerShared shared);

  // Commands (mixer_commands.cpp).
  void drain_commands() noexcept;
  void apply(MixerCommand::SetSong) noexcept;
  void apply(MixerCommand::Play) noexcept;
  void apply(MixerCommand::Pause) noexcept;
  void apply(MixerCommand::Stop) noexcept;
  void apply(MixerCommand::Seek) noexcept;
  void apply(MixerCommand::ScheduleJump) noexcept;
  void apply(MixerCommand::SetStemGain) noexcept;
  void apply(MixerCommand::SetStemPan) noexcept;
  void apply(MixerCommand::SetStemMute) noexcept;
  void apply(MixerCommand::SetStemSolo) noexcept;
  void apply(MixerCommand::SetMasterGain) noexcept;
  void apply(MixerCommand::SetSongFade) noexcept;
  void apply(MixerCommand::SetStemOutputs) noexcept;
  void apply(MixerCommand::SwapStemSource) noexcept;
  void apply(MixerCommand::SetCueChannel) noexcept;
  void apply(MixerCommand::ScheduleCue) noexcept;
  void apply(MixerCommand::CancelCues) noexcept;
  void apply(MixerCommand::SetClick) noexcept;
  void apply(MixerCommand::CrossfadeOut) noexcept;
  void apply(MixerCommand::EndCrossfade) noexcept;
  void apply(MixerCommand::UnloadSong) noexcept;
  void apply(MixerCommand::StartLoop) noexcept;
  void apply(MixerCommand::StopLoops) noexcept;
  void apply(MixerCommand::SetLoopGain) noexcept;
  void apply(MixerCommand::SetLoopOutputs) noexcept;

  StemVoice* voice_of(std::uint64_t voice) noexcept;
  std::uint16_t clamp_channel(std::uint16_t channel) const noexcept;
  // Pans to `pan` over the gain ramp length, or at once when that is 0 or
  // the pan barely moves.
  void pan_voice(StemVoice& voice, float pan) const noexcept;
  void reset_meters() noexcept;

  // Retirement (mixer.cpp).
  void retire(RetiredObject object) noexcept;
  void retire_table(std::unique_ptr<SongTable>& table) noexcept;
  void flush_pending() noexcept;
  void clear_cue_slots() noexcept;
  void finish_cues() noexcept;

  // Rendering (mixer_render.cpp).
  void plan_current_block(SongTable& table, std::size_t frames, BlockPlan& plan) noexcept;
  void plan_outgoing_block(SongTable& table, std::size_t frames, BlockPlan& plan) noexcept;
  VoiceRole role_of(const SongTable& table, std::size_t v, bool outgoing) const noexcept;
  void prefetch_block(const StemVoice& voice, const BlockPlan& plan) const noexcept;
  // Fills sound_left_/sound_right_ over [begin, plan.frames) for one voice;
  // answers begin, or plan.frames when the voice is silent in this block.
  std::size_t voice_sound(SongTable& table, StemVoice& voice, VoiceRole role,
                          const BlockPlan& plan) noexcept;
  // Mixes the voice's sound over [begin, frames) into the bus and into `lr`:
  // the metered left and right per frame, 0 before `begin`.
  void mix_voice(StemVoice& voice, std::size_t begin, const BlockPlan& plan, float* lr,
                 std::size_t channel_limit) noexcept;
  // The common case in one pass: a stem read straight from its audio, with
  // no ramp running and no jump in the block. Answers begin like voice_sound.
  std::size_t mix_steady_stem(const StemVoice& voice, const BlockPlan& plan, float* lr,
                              std::size_t channel_limit) noexcept;
  // A run whose amplitude is `level` x transport x fade from frame `begin`.
  MixRun amplitude_run(float level, std::size_t begin, const BlockPlan& plan) noexcept;
  void render_table_block(SongTable& table, const BlockPlan& plan, bool metered,
                          std::size_t channel_limit) noexcept;
  void meter_voices(std::span<const std::size_t> voices, std::span<float* const> lr,
                    std::size_t frames) noexcept;
  void master_block(float* out, std::size_t frames, std::size_t channels,
                    std::size_t channel_limit, std::span<float> peaks) noexcept;
  void publish_meters(std::uint64_t voice_count) noexcept;

  // Loop player (loop_player.cpp).
  void fade_out_loops(std::uint32_t frames) noexcept;
  void finish_loops() noexcept;
  void render_loops_block(std::size_t frames, std::size_t channels, std::size_t channel_limit) noexcept;
  void write_loop_status() noexcept;

  float* bus_channel(std::size_t channel) noexcept { return bus_.data() + channel * kBlockFrames; }

  static constexpr std::size_t kBlockFrames = 512;
  static constexpr std::size_t kMeterGroup = 4;

  std::array<RetiredObject, kPendingRetiredSlots> pending_retired_{};
  std::array<LoopSlot, kLoopSlotCount> loops_{};
  LinearRamp loop_gain_{1.0f, 1.0f, 0.0f, 0};
  std::uint16_t loop_left_ = 0;
  std::uint16_t loop_right_ = 1;
  MixerShared shared_;
  std::uint64_t channels_;
  std::unique_ptr<SongTable> current_;
  std::unique_ptr<SongTable> outgoing_;
  std::uint64_t crossfade_token_ = 0;
  LinearRamp master_gain_;
  LinearRamp transport_gain_{0.0f, 0.0f, 0.0f, 0};
  std::array<std::array<double, 2>, kMaxVoices> meter_sums_{};
  std::array<std::array<float, 2>, kMaxVoices> meter_peaks_{};
  std::uint64_t meter_frames_ = 0;
  std::uint64_t meter_period_;
  std::uint32_t gain_ramp_frames_;
  std::uint32_t transport_ramp_frames_;
  bool playing_ = false;

  // Scratch, allocated once at creation.
  std::size_t bus_channels_;
  std::vector<float> bus_;  // bus_channels_ planar channels of kBlockFrames
  std::vector<float> factor_;         // transport x fade per frame
  std::vector<std::uint64_t> frame_;  // song frame per normal frame
  std::vector<std::uint64_t> from_;   // old-stream frame per normal frame
  std::vector<float> weight_;         // old-stream weight per normal frame
  std::vector<std::int64_t> clock_;   // beat clock per pre-roll frame
  std::vector<float> sound_left_;
  std::vector<float> sound_right_;
  std::vector<float> amplitude_;
  std::vector<float> lr_;  // kMeterGroup voices x 2 x kBlockFrames
  std::vector<float> master_;
};

}  // namespace mirelon::core
